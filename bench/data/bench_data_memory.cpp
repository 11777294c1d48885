// Memory of a client dataset holding a large result, beside the client library's own copy of the
// same result, on a real server (JW_DB_* from ./dev bench):
//  - BM_MemoryPerRow/<charset>: 100,000 rows of ten columns (ints, a decimal, a date, a datetime,
//    short and medium VARCHARs with Thai text, a mostly-NULL column) read through Session::query
//    into a ClientDataSet, against mysql_store_result of the same SELECT on a bare connection.
//    Reports heap bytes per row of both (mallinfo2 deltas), their ratio (target: at most 1.5) and
//    the peak heap per row while the session reads the rows (its packet) and while the dataset
//    takes the packet;
//  - BM_FullScan/<charset>: a walk over every row reading every field the way the program does
//    (AsString, AsInteger, AsFloat, AsDateTime), per row; BM_WalkReadingOneField: the walk with
//    one read per row; BM_IndexOnThaiText: sorting all rows by a Thai text and back.
// The charset argument is 0 for a utf8mb4 database, 1 for a tis620 one.
//  - BM_LargeLoad/<road>: 1,000,000 such rows (utf8mb4) into a dataset, road 1 streamed
//    (SetDataFromQuery: each row stored as it arrives), road 0 the whole result first
//    (Session::query, then SetData): the peak resident size and heap above the start beside what
//    the dataset keeps (target for the streamed road: peak within 1.5x kept);
//  - BM_IndexOnThaiText1M/<rows>: the Thai-text sort at 100,000 and 1,000,000 rows of that table
//    (targets: under 1 s at 1 M, and under 13x from 100 k to 1 M).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/data/clientdataset.h"
#include "platform/db/session.h"
#include "tests/support/testdb/testdb.h"

// Heap accounting for the peak: every allocation of the process (ours and the client library's)
// passes these, which count live bytes as the allocator hands them out (usable size plus the
// chunk header). Totals come from mallinfo2, which sees the same heap.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

inline long long ChunkBytes(void* p) { return p ? (long long)(malloc_usable_size(p) + sizeof(size_t)) : 0; }
inline void Added(void* p) {
    long long now = gLive.fetch_add(ChunkBytes(p), std::memory_order_relaxed) + ChunkBytes(p);
    long long peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}
inline void Removed(void* p) { gLive.fetch_sub(ChunkBytes(p), std::memory_order_relaxed); }
}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    Added(p);
    return p;
}
void* calloc(size_t a, size_t b) {
    void* p = __libc_calloc(a, b);
    Added(p);
    return p;
}
void* realloc(void* old, size_t n) {
    long long before = ChunkBytes(old);
    void* p = __libc_realloc(old, n);
    if (p || n == 0) {
        gLive.fetch_sub(before, std::memory_order_relaxed);
        Added(p);
    }
    return p;
}
void free(void* p) {
    Removed(p);
    __libc_free(p);
}
void* memalign(size_t a, size_t n) {
    void* p = __libc_memalign(a, n);
    Added(p);
    return p;
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
    void* p = memalign(a, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

constexpr int kRows = 100000;
const char* const kCharsets[] = {"utf8mb4", "tis620"};
const char kSelect[] =
    "select id, hn, cid, pname, addr, birthday, vstdate, price, qty, remark from mem_probe order by id";

long long HeapInUse() {
    struct mallinfo2 m = mallinfo2();
    return (long long)(m.uordblks + m.hblkhd);
}

const char* const kFirst[] = {"สมชาย", "สมหญิง", "ประเสริฐ", "วันเพ็ญ", "บุญมี", "สุดารัตน์", "ธนากร", "มาลี"};
const char* const kLast[] = {"ใจดี", "รักไทย", "ศรีสุข", "วงศ์ใหญ่", "แก้วมณี", "ทองคำ", "พูลสวัสดิ์"};
const char* const kTitle[] = {"นาย", "นาง", "นางสาว", "ด.ช.", "ด.ญ."};
const char* const kTambon[] = {"บ้านใหม่", "ในเมือง", "หนองบัว", "ป่าตัน", "ช้างเผือก", "สันทราย"};
const char* const kAmphoe[] = {"เมือง", "สารภี", "แม่ริม", "หางดง", "สันกำแพง"};
const char* const kRemark[] = {"แพ้ยา", "มีไข้หลังฉีด", "ผู้ป่วยติดเตียง", "ฉีดที่บ้าน"};

template <size_t N>
const char* Pick(const char* const (&a)[N], unsigned r) { return a[r % N]; }

struct Lcg {
    unsigned s = 12345;
    unsigned operator()() { return (s = s * 1103515245u + 12345u) >> 8; }
};

void Fill(jw::test::TestDatabase& db, int rows = kRows) {
    db.exec("create table mem_probe ("
            " id int not null primary key, hn varchar(9) not null, cid char(13) null,"
            " pname varchar(60) null, addr varchar(250) null, birthday date null, vstdate datetime null,"
            " price decimal(10,2) null, qty smallint null, remark varchar(200) null)");
    Lcg rnd;
    std::string sql;
    for (int base = 1; base <= rows; base += 2000) {
        sql = "insert into mem_probe values ";
        for (int id = base; id < base + 2000 && id <= rows; ++id) {
            char num[160];
            if (id != base) sql += ',';
            std::snprintf(num, sizeof num, "(%d,'%09d','%013llu',", id, int(rnd() % 900000) + 1,
                          3100000000000ull + rnd() % 999999999u);
            sql += num;
            sql += std::string("'") + Pick(kTitle, rnd()) + Pick(kFirst, rnd()) + " " + Pick(kLast, rnd()) + "',";
            std::snprintf(num, sizeof num, "'%u/%u หมู่ %u ต.", rnd() % 300 + 1, rnd() % 99 + 1, rnd() % 15 + 1);
            sql += num;
            sql += std::string(Pick(kTambon, rnd())) + " อ." + Pick(kAmphoe, rnd()) + " จ.เชียงใหม่',";
            std::snprintf(num, sizeof num, "'%04u-%02u-%02u','2021-%02u-%02u %02u:%02u:%02u',%u.%02u,%u,",
                          1930 + rnd() % 90, rnd() % 12 + 1, rnd() % 28 + 1, rnd() % 12 + 1, rnd() % 28 + 1,
                          rnd() % 24, rnd() % 60, rnd() % 60, rnd() % 2000, rnd() % 100, rnd() % 5 + 1);
            sql += num;
            sql += rnd() % 10 == 0 ? std::string("'") + Pick(kRemark, rnd()) + "'" : std::string("null");
            sql += ')';
        }
        db.exec(sql);
    }
}

struct World {
    std::unique_ptr<jw::test::TestDatabase> db;
    jw::Session session;
    MYSQL* bare = nullptr;
    std::unique_ptr<jw::ClientDataSet> ds;
};

World& TheWorld(int charset) {
    static std::unique_ptr<World> worlds[2];
    std::unique_ptr<World>& w = worlds[charset];
    if (w) return *w;
    w = std::make_unique<World>();
    w->db = std::make_unique<jw::test::TestDatabase>(kCharsets[charset], false);
    Fill(*w->db);
    jw::ConnectParams p = w->db->params();
    p.charset = jw::Session::ChooseCharset(kCharsets[charset]);
    w->session.connect(p);
    // The bare connection: same server, same options and character set as the session's.
    w->bare = mysql_init(nullptr);
    mysql_options(w->bare, MYSQL_OPT_COMPRESS, nullptr);
    mysql_options(w->bare, MYSQL_SET_CHARSET_NAME, w->session.charset().c_str());
    if (!mysql_real_connect(w->bare, p.host.c_str(), p.user.c_str(), p.password.c_str(), p.database.c_str(),
                            p.port, nullptr, CLIENT_FOUND_ROWS))
        throw std::runtime_error(mysql_error(w->bare));
    return *w;
}

// Heap bytes the client library keeps for the stored result.
long long BareResultBytes(MYSQL* m) {
    if (mysql_real_query(m, kSelect, sizeof kSelect - 1) != 0) throw std::runtime_error(mysql_error(m));
    long long before = HeapInUse();
    MYSQL_RES* r = mysql_store_result(m);
    if (!r) throw std::runtime_error(mysql_error(m));
    long long bytes = HeapInUse() - before;
    if (mysql_num_rows(r) != kRows) throw std::runtime_error("bare result: wrong row count");
    mysql_free_result(r);
    return bytes;
}

struct DataSetBytes {
    long long kept = 0;        // what the dataset holds once loaded
    long long queryPeak = 0;   // highest heap above the start while the session read the rows
    long long loadPeak = 0;    // highest heap above the start while the dataset took them
};

DataSetBytes LoadDataSet(World& w) {
    w.ds.reset();
    DataSetBytes b;
    long long before = HeapInUse();
    long long liveBefore = gLive.load();
    gPeak.store(liveBefore);
    jw::Packet packet = w.session.query(kSelect);
    b.queryPeak = gPeak.load() - liveBefore;
    gPeak.store(gLive.load());
    w.ds = std::make_unique<jw::ClientDataSet>(std::move(packet));
    b.loadPeak = gPeak.load() - liveBefore;
    packet = jw::Packet{};
    b.kept = HeapInUse() - before;
    if (w.ds->RecordCount() != kRows) throw std::runtime_error("dataset: wrong row count");
    return b;
}

void BM_MemoryPerRow(benchmark::State& state) {
    int cs = int(state.range(0));
    World& w = TheWorld(cs);
    BareResultBytes(w.bare);   // the connection's buffers grow to their size once
    LoadDataSet(w);
    long long lib = 0;
    DataSetBytes ds;
    for (auto _ : state) {
        lib = BareResultBytes(w.bare);
        ds = LoadDataSet(w);
    }
    double libRow = double(lib) / kRows, dsRow = double(ds.kept) / kRows;
    double queryPeakRow = double(ds.queryPeak) / kRows, loadPeakRow = double(ds.loadPeak) / kRows;
    state.counters["lib_B_per_row"] = libRow;
    state.counters["ds_B_per_row"] = dsRow;
    state.counters["ratio"] = dsRow / libRow;
    state.counters["query_peak_B_per_row"] = queryPeakRow;
    state.counters["load_peak_B_per_row"] = loadPeakRow;
    state.SetLabel(kCharsets[cs]);
    std::printf("memory per row, %s: client library %.1f B, dataset %.1f B, ratio %.2f (target <= 1.5); "
                "peak while the session reads %.1f B, while the dataset takes the packet %.1f B\n",
                kCharsets[cs], libRow, dsRow, dsRow / libRow, queryPeakRow, loadPeakRow);
}
BENCHMARK(BM_MemoryPerRow)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullScan(benchmark::State& state) {
    int cs = int(state.range(0));
    World& w = TheWorld(cs);
    if (!w.ds) LoadDataSet(w);
    jw::ClientDataSet& ds = *w.ds;
    jw::Field id = ds.FieldByName("id"), hn = ds.FieldByName("hn"), cid = ds.FieldByName("cid"),
              pname = ds.FieldByName("pname"), addr = ds.FieldByName("addr"), birthday = ds.FieldByName("birthday"),
              vstdate = ds.FieldByName("vstdate"), price = ds.FieldByName("price"), qty = ds.FieldByName("qty"),
              remark = ds.FieldByName("remark");
    for (auto _ : state) {
        size_t sink = 0;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            sink += size_t(id.AsInteger());
            sink += hn.AsString().size() + cid.AsString().size() + pname.AsString().size() + addr.AsString().size();
            sink += size_t(birthday.AsDateTime().value) + size_t(vstdate.AsDateTime().value);
            sink += size_t(price.AsFloat()) + price.AsString().size();
            sink += size_t(qty.AsInteger()) + remark.AsString().size() + (remark.IsNull() ? 1 : 0);
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetLabel(kCharsets[cs]);
}
BENCHMARK(BM_FullScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Cursor moves with one read per row (a lookup loop), and a sort of all rows by a Thai text.
void BM_WalkReadingOneField(benchmark::State& state) {
    World& w = TheWorld(int(state.range(0)));
    if (!w.ds) LoadDataSet(w);
    jw::ClientDataSet& ds = *w.ds;
    jw::Field qty = ds.FieldByName("qty");
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (ds.First(); !ds.Eof(); ds.Next()) sum += qty.AsInteger();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetLabel(kCharsets[state.range(0)]);
}
BENCHMARK(BM_WalkReadingOneField)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_IndexOnThaiText(benchmark::State& state) {
    World& w = TheWorld(int(state.range(0)));
    if (!w.ds) LoadDataSet(w);
    jw::ClientDataSet& ds = *w.ds;
    for (auto _ : state) {
        ds.SetIndexFieldNames("pname;id");
        ds.SetIndexFieldNames("");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetLabel(kCharsets[state.range(0)]);
}
BENCHMARK(BM_IndexOnThaiText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr int kLarge = 1000000;

struct LargeWorld {
    std::unique_ptr<jw::test::TestDatabase> db;
    jw::Session session;
};

LargeWorld& TheLargeWorld() {
    static std::unique_ptr<LargeWorld> w;
    if (w) return *w;
    w = std::make_unique<LargeWorld>();
    w->db = std::make_unique<jw::test::TestDatabase>("utf8mb4", false);
    Fill(*w->db, kLarge);
    jw::ConnectParams p = w->db->params();
    p.charset = "utf8mb4";
    w->session.connect(p);
    return *w;
}

long ProcKb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// Starts a new peak of the resident size (VmHWM) from the current one.
void ResetPeakRss() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void BM_LargeLoad(benchmark::State& state) {
    LargeWorld& w = TheLargeWorld();
    const bool streamed = state.range(0) != 0;
    long long keptHeap = 0, peakHeap = 0;
    long keptRss = 0, peakRss = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const long rss0 = ProcKb("VmRSS:");
        ResetPeakRss();
        const long long heap0 = gLive.load();
        gPeak.store(heap0);
        auto ds = std::make_unique<jw::ClientDataSet>();
        if (streamed) {
            ds->SetDataFromQuery(w.session, "select * from mem_probe order by id");
        } else {
            jw::Packet p = w.session.query("select * from mem_probe order by id");
            ds->SetData(std::move(p));
        }
        malloc_trim(0);
        peakRss = ProcKb("VmHWM:") - rss0;
        keptRss = ProcKb("VmRSS:") - rss0;
        peakHeap = gPeak.load() - heap0;
        keptHeap = gLive.load() - heap0;
        if (ds->RecordCount() != kLarge) throw std::runtime_error("dataset: wrong row count");
        ds.reset();
    }
    state.counters["kept_MB"] = double(keptRss) / 1024;
    state.counters["peak_MB"] = double(peakRss) / 1024;
    state.counters["peak_over_kept"] = double(peakRss) / double(keptRss);
    state.counters["heap_peak_over_kept"] = double(peakHeap) / double(keptHeap);
    std::printf("load of 1,000,000 rows, %s: kept %.0f MB resident (%.0f B per row; heap %.0f MB), peak %.0f MB "
                "resident (heap %.0f MB): peak %.2fx kept (heap %.2fx); target <= 1.5\n",
                streamed ? "streamed into the dataset" : "whole result, then the dataset", double(keptRss) / 1024,
                double(keptRss) * 1024 / kLarge, double(keptHeap) / 1048576, double(peakRss) / 1024,
                double(peakHeap) / 1048576, double(peakRss) / double(keptRss), double(peakHeap) / double(keptHeap));
    std::fflush(stdout);
}
BENCHMARK(BM_LargeLoad)->ArgName("streamed")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IndexOnThaiText1M(benchmark::State& state) {
    LargeWorld& w = TheLargeWorld();
    const int rows = int(state.range(0));
    jw::ClientDataSet ds(w.session.query("select * from mem_probe where id <= " + std::to_string(rows) + " order by id"));
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ds.SetIndexFieldNames("pname;id");
        auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ds.SetIndexFieldNames("");
    }
    std::sort(ms.begin(), ms.end());
    static double at100k = 0;
    if (rows == 100000) at100k = ms[ms.size() / 2];
    std::printf("sort by Thai text (pname;id), %d rows: min %.1f ms, median %.1f ms%s\n", rows, ms.front(),
                ms[ms.size() / 2],
                rows == kLarge && at100k > 0
                    ? (" (" + std::to_string(ms[ms.size() / 2] / at100k).substr(0, 5) + "x the 100,000 rows; targets < 1 s, < 13x)").c_str()
                    : "");
    std::fflush(stdout);
}
BENCHMARK(BM_IndexOnThaiText1M)->Arg(100000)->Arg(kLarge)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
