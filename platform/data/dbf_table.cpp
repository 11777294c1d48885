/*
 * Wraps shapelib's dBase file access as a cursor-based table for scripts. CreateTable writes a
 * header from validated field definitions, and Open reads the definitions back, checks that every
 * field lies inside the record, and walks only live records, whose first byte is not '*'. It keeps
 * a copy of the current record's raw bytes in record_. Edits change that copy through setRaw; Post
 * writes it back and updates the header, while Cancel reloads it from the file. DbfField parses
 * and formats each field's fixed-width text, converting between UTF-8 and code page 874 unless the
 * table is marked UTF-8. Every file operation goes through hooks that keep each file's first error
 * in thread-local state, so failed writes and closes surface as DbfError.
 */
#include "platform/data/dbf_table.h"

#include <shapefil.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/core/codec.h"
#include "platform/core/strings.h"

namespace jw {
namespace {

// ---- file hooks -------------------------------------------------------------------------------
// shapelib reports neither failed writes nor a failed close to its caller, and names the file it
// creates itself ("x.DBF" becomes "x.dbf"). Our hooks keep the error of each file and open the
// table under the exact name the script gave.

struct HookFile {
    FILE* f = nullptr;
    // The first failing errno seen on this file; later failures never overwrite it, and checkWrite
    // resets it to 0 once it has raised it.
    int err = 0;
};

// Set only inside an ExactName scope. It is thread-local because HookOpen receives nothing but the
// name and access mode, so each thread's create or open needs its own value.
thread_local const char* tExactName = nullptr;   // the .dbf file to open in place of shapelib's name
// Callers zero this right before DBFClose and take it with std::exchange right after, so only that
// close's error can be reported.
thread_local int tCloseError = 0;
// Cleared before each create or open, so it holds only what shapelib reported during that call.
thread_local std::string tLastMessage;

// Every SAFile handed to shapelib comes from HookOpen and is really a HookFile pointer.
HookFile* HF(SAFile f) { return reinterpret_cast<HookFile*>(f); }

// Case-insensitive test of the last four characters: "x.DBF" and "x.dbf" both match. Any other
// file shapelib opens keeps the name shapelib built.
bool IsDbfName(const char* name) {
    size_t n = std::strlen(name);
    return n >= 4 && SameText(std::string_view(name + n - 4), ".dbf");
}

// A failed fopen returns nullptr and leaves errno as fopen set it; Open reads that errno to tell
// access errors from other failures.
SAFile HookOpen(const char* name, const char* access) {
    const char* real = tExactName && IsDbfName(name) ? tExactName : name;
    FILE* f = std::fopen(real, access);
    if (!f) return nullptr;
    return reinterpret_cast<SAFile>(new HookFile{f, 0});
}

SAOffset HookRead(void* p, SAOffset size, SAOffset n, SAFile f) { return std::fread(p, size, n, HF(f)->f); }

// A short write records errno, or EIO when errno is 0, so err is nonzero whenever a write fell
// short. shapelib still gets the real count.
SAOffset HookWrite(void* p, SAOffset size, SAOffset n, SAFile f) {
    SAOffset done = std::fwrite(p, size, n, HF(f)->f);
    if (done != n && !HF(f)->err) HF(f)->err = errno ? errno : EIO;
    return done;
}

SAOffset HookSeek(SAFile f, SAOffset offset, int whence) {
    // A seek writes out stdio's buffer first: its failure is a failed write.
    int r = std::fseek(HF(f)->f, long(offset), whence);
    if (r != 0 && !HF(f)->err) HF(f)->err = errno ? errno : EIO;
    return SAOffset(r);
}

SAOffset HookTell(SAFile f) { return SAOffset(std::ftell(HF(f)->f)); }

// Same rule as writes: the first failing flush records its errno, or EIO.
int HookFlush(SAFile f) {
    int r = std::fflush(HF(f)->f);
    if (r != 0 && !HF(f)->err) HF(f)->err = errno ? errno : EIO;
    return r;
}

// fclose flushes stdio's buffer, so a late write failure can appear only here. The file's first
// error, from any earlier write, seek or flush or from this close, is copied to tCloseError before
// the HookFile is freed.
int HookClose(SAFile f) {
    HookFile* h = HF(f);
    int r = std::fclose(h->f);
    if (r != 0 && !h->err) h->err = errno ? errno : EIO;
    if (h->err) tCloseError = h->err;
    delete h;
    return r;
}

// A null message is stored as "".
void HookError(const char* message) { tLastMessage = message ? message : ""; }

// A function-local static, built once from shapelib's defaults with every file operation and the
// error report replaced; every table shares it.
SAHooks* Hooks() {
    static SAHooks hooks = [] {
        SAHooks h;
        SASetupDefaultHooks(&h);
        h.FOpen = HookOpen;
        h.FRead = HookRead;
        h.FWrite = HookWrite;
        h.FSeek = HookSeek;
        h.FTell = HookTell;
        h.FFlush = HookFlush;
        h.FClose = HookClose;
        h.Error = HookError;
        return h;
    }();
    return &hooks;
}

// RAII guard that points tExactName at path's buffer, so the string must outlive the guard.
// CreateTable and Open declare the path before the guard.
struct ExactName {
    explicit ExactName(const std::string& path) { tExactName = path.c_str(); }
    ~ExactName() { tExactName = nullptr; }
};

// Thai Windows, code page 874.
constexpr const char* kThaiLanguageDriver = "LDID/124";

// Maps to the dBase type letters; the trailing 'C' is reached only for a value outside the listed
// enumerators.
char NativeType(DbfFieldType t) {
    switch (t) {
    case DbfFieldType::Character: return 'C';
    case DbfFieldType::Numeric: return 'N';
    case DbfFieldType::Float: return 'F';
    case DbfFieldType::Date: return 'D';
    case DbfFieldType::Logical: return 'L';
    }
    return 'C';
}

DbfFieldType TypeOfNative(char c) {
    switch (c) {
    case 'N': return DbfFieldType::Numeric;
    case 'F': return DbfFieldType::Float;
    case 'D': return DbfFieldType::Date;
    case 'L': return DbfFieldType::Logical;
    default: return DbfFieldType::Character;   // memo and other kinds read as their raw text
    }
}

// Field text for messages: a Numeric field AMOUNT of width 10 with 2 decimals gives "AMOUNT (N
// 10.2)".
std::string Describe(const DbfFieldDef& d) {
    return d.name + " (" + NativeType(d.type) + " " + std::to_string(d.size) + "." + std::to_string(d.decimals) + ")";
}

std::string ErrorText(int err) { return std::error_code(err, std::generic_category()).message(); }

// NUL bytes are treated like blanks at either end.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

// Sets the header's last-update date, with the year given as years since 1900 as
// DBFSetLastModifiedDate takes it. Post and Delete call it before writing, so the header update
// carries it.
void StampToday(DBFHandle h) {
    DateParts p = DecodeDate(Today());
    DBFSetLastModifiedDate(h, p.year - 1900, p.month, p.day);
}

}  // namespace

// Owns the shapelib handle. err() reads the pending error of the open file, or 0 while closed; fp
// is a HookFile because every open goes through Hooks().
struct DbfTable::Handle {
    DBFHandle dbf = nullptr;
    int err() const { return dbf ? HF(dbf->fp)->err : 0; }
};

// ---- field definitions ------------------------------------------------------------------------

int DbfFieldDefs::IndexOf(std::string_view name) const {
    // Linear and case-insensitive; returns the first match, or -1 when none.
    for (size_t i = 0; i < defs_.size(); ++i)
        if (SameText(defs_[i].name, name)) return int(i);
    return -1;
}

// A name must be 1 to 10 characters, start with an ASCII letter, and contain only letters, digits
// and '_'. A duplicate is checked case-insensitively, so "Name" after "NAME" is refused.
void DbfFieldDefs::Add(std::string name, DbfFieldType type, int size, int decimals) {
    bool ok = !name.empty() && name.size() <= 10 &&
              ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!ok)
        throw DbfError("Invalid field name '" + name +
                       "': 1 to 10 letters, digits or '_', starting with a letter");
    if (IndexOf(name) >= 0) throw DbfError("Duplicate field name '" + name + "'");
    DbfFieldDef d{std::move(name), type, size, decimals};
    switch (type) {
    case DbfFieldType::Character:
        if (size < 1 || size > 254) throw DbfError("Field " + d.name + ": the size must be 1 to 254");
        d.decimals = 0;
        break;
    case DbfFieldType::Numeric:
    case DbfFieldType::Float:
        // A size of 0 picks the default width: 10 for Numeric, 20 for Float. A negative size is
        // not replaced and fails the next check.
        if (size == 0) d.size = type == DbfFieldType::Numeric ? 10 : 20;
        if (d.size < 1 || d.size > 20) throw DbfError("Field " + d.name + ": the width must be 1 to 20");
        // Decimals must leave room for at least one digit and the point: width 10 allows up to 8
        // decimals, while width 5 with 4 decimals is refused because 4 > 3.
        if (decimals < 0 || decimals > 15 || (decimals > 0 && decimals > d.size - 2))
            throw DbfError("Field " + d.name + ": " + std::to_string(decimals) + " decimals do not fit width " +
                           std::to_string(d.size));
        break;
    // Dates are stored as 8 digits, YYYYMMDD, and logicals as one character, whatever size was
    // asked for.
    case DbfFieldType::Date: d.size = 8; d.decimals = 0; break;
    case DbfFieldType::Logical: d.size = 1; d.decimals = 0; break;
    }
    defs_.push_back(std::move(d));
}

// ---- table ------------------------------------------------------------------------------------

DbfTable::DbfTable() : h_(std::make_unique<Handle>()) {}

// Closes without raising: a destructor cannot report a close error, so tCloseError is discarded.
DbfTable::~DbfTable() {
    if (h_->dbf) {
        DBFClose(h_->dbf);
        tCloseError = 0;
    }
}

// Backslashes become slashes, and ".dbf" is added only when the last path component has no dot.
// For example, name "data\\cust" with filePath "C:\\x" gives "C:/x/data/cust.dbf", while
// "cust.old" is kept as given. Only a leading '/' makes the name absolute.
std::string DbfTable::FullPath() const {
    std::string name = tableName_;
    std::replace(name.begin(), name.end(), '\\', '/');
    auto slash = name.find_last_of('/');
    if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) name += ".dbf";
    if (!name.empty() && name[0] == '/') return name;
    std::string dir = filePath_;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

// Needs a table name and at least one field, and closes any open table first. Fields are added in
// definition order; a refused field closes the half-made file and raises with shapelib's message.
void DbfTable::CreateTable() {
    if (tableName_.empty()) throw DbfError("No table name given");
    if (defs_.Count() == 0) throw DbfError("No fields defined for table " + tableName_);
    Close();
    std::string path = FullPath();
    ExactName exact(path);
    tLastMessage.clear();
    DBFHandle h = DBFCreateLL(path.c_str(), kThaiLanguageDriver, Hooks());
    // EIO stands in when creation failed without setting errno, so the message always carries an
    // error text.
    if (!h) throw DbfError("Cannot create table " + path + ": " + ErrorText(errno ? errno : EIO));
    for (const DbfFieldDef& d : defs_.defs_) {
        if (DBFAddNativeFieldType(h, d.name.c_str(), NativeType(d.type), d.size, d.decimals) < 0) {
            DBFClose(h);
            tCloseError = 0;
            throw DbfError("Cannot add field " + Describe(d) + " to " + path + ": " + tLastMessage);
        }
    }
    StampToday(h);
    // Zeroed right before the close, so only errors from writing this new file are reported.
    tCloseError = 0;
    DBFClose(h);
    if (int e = std::exchange(tCloseError, 0)) throw DbfError("Cannot write table " + path + ": " + ErrorText(e));
}

// Does nothing when already active. errno is zeroed first, so after a failure an errno of 0 means
// shapelib refused the file's contents rather than the system refusing the file.
void DbfTable::Open() {
    if (Active()) return;
    if (tableName_.empty()) throw DbfError("No table name given");
    std::string path = FullPath();
    ExactName exact(path);
    errno = 0;
    tLastMessage.clear();
    DBFHandle h = DBFOpenLL(path.c_str(), "rb+", Hooks());
    readOnly_ = false;
    // Only permission-type errors lead to a read-only retry; on success readOnly_ makes Append,
    // Edit and Delete raise.
    if (!h && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        h = DBFOpenLL(path.c_str(), "rb", Hooks());
        readOnly_ = h != nullptr;
    }
    if (!h) {
        int e = errno;
        // errno 0 or EINVAL, or a file that can be opened for reading, means the file exists but
        // is not a table shapelib accepts. Any other errno, such as ENOENT, reports the system's
        // text for that error.
        if (e == 0 || e == EINVAL || std::ifstream(path).good())
            throw DbfError("Cannot open table " + path + ": not a dBase table" +
                           (tLastMessage.empty() ? "" : " (" + tLastMessage + ")"));
        throw DbfError("Cannot open table " + path + ": " + ErrorText(e));
    }
    h_->dbf = h;

    const char* cp = DBFGetCodePage(h);
    std::string code = cp ? UpperCase(cp) : "";
    // UTF-8 when the reported code page contains "UTF-8" or "UTF8" in any case, or is exactly
    // "65001"; otherwise text is code page 874.
    utf8_ = code.find("UTF-8") != std::string::npos || code.find("UTF8") != std::string::npos || code == "65001";

    // The file's own definitions replace any set before Open. Names are decoded only after utf8_
    // is known, so this order matters.
    defs_.defs_.clear();
    offsets_.clear();
    for (int i = 0; i < DBFGetFieldCount(h); ++i) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0, decimals = 0;
        DBFGetFieldInfo(h, i, name, &width, &decimals);
        // Names are text of the table's code page too (a Thai field name of another program).
        defs_.defs_.push_back({decode(name), TypeOfNative(DBFGetNativeFieldType(h, i)), width, decimals});
        // Byte offset of the field within the record; byte 0 is the deletion flag, hence the check
        // below that every offset is at least 1.
        offsets_.push_back(h->panFieldOffset[i]);
    }
    recordLength_ = h->nRecordLength;
    for (int i = 0; i < FieldCount(); ++i) {
        // With a record length of 31, a field at offset 21 of size 11 ends at 32 and is refused.
        // The table is closed before raising, so it does not stay open with bad definitions.
        if (defs_[i].size < 1 || offsets_[size_t(i)] < 1 || offsets_[size_t(i)] + defs_[i].size > recordLength_) {
            std::string field = defs_[i].name;
            Close();
            throw DbfError("Cannot open table " + path + ": not a dBase table (field " + field +
                           " lies outside the record)");
        }
    }
    // A header may claim more records than the file holds (a file cut short, or a hostile one):
    // only whole records count, so no loop runs past the end of the file.
    h->nRecords = int(std::min<std::int64_t>(h->nRecords, wholeRecords()));
    // -1 means the live count is unknown; RecordCount counts it on first use.
    liveCount_ = -1;
    modified_ = false;
    state_ = State::Browse;
    // Puts the cursor on the first live record, or on the empty state. Its checkBrowse does
    // nothing here because the state is already Browse.
    First();
}

void DbfTable::Close() {
    if (!h_->dbf) {
        state_ = State::Inactive;
        return;
    }
    // An unposted edit is dropped, as the platform's datasets do.
    state_ = State::Inactive;
    modified_ = false;
    std::string path = FullPath();
    tCloseError = 0;
    DBFClose(h_->dbf);
    h_->dbf = nullptr;
    cursor_ = -1;
    bof_ = eof_ = true;
    record_.clear();
    if (int e = std::exchange(tCloseError, 0)) throw DbfError("Cannot write table " + path + ": " + ErrorText(e));
}

void DbfTable::checkActive() const {
    if (!Active()) throw DbfError("Cannot perform this operation on a closed dataset");
}

void DbfTable::checkEditing() const {
    checkActive();
    if (state_ != State::Edit && state_ != State::Insert) throw DbfError("Dataset not in edit or insert mode");
}

// Raises the file's pending error once and clears it, so the next write starts clean; `what` names
// the action, as in "Cannot write <path>: <error>". Returns quietly when no error is pending.
void DbfTable::checkWrite(const char* what) {
    if (int e = h_->err()) {
        HF(h_->dbf->fp)->err = 0;
        throw DbfError(std::string("Cannot ") + what + " " + FullPath() + ": " + ErrorText(e));
    }
}

// Posts a changed edit, drops an untouched one.
void DbfTable::checkBrowse() {
    checkActive();
    if (state_ == State::Browse) return;
    if (modified_) Post();
    else Cancel();
}

// With no current record (cursor -1), record_ becomes an all-blank record, so every field reads as
// blank. Otherwise the record's bytes are copied, which keeps them after later DBFReadTuple calls.
void DbfTable::loadCurrent() {
    if (cursor_ < 0) {
        record_.assign(size_t(recordLength_), ' ');
        return;
    }
    const char* r = DBFReadTuple(h_->dbf, cursor_);
    if (!r) throw DbfError("Cannot read record " + std::to_string(cursor_ + 1) + " of " + FullPath());
    record_.assign(r, size_t(recordLength_));
}

// Steps from `from` by `step` (+1 or -1) until a record without the '*' deletion mark. With
// records 0 to 4 and record 2 deleted, seekLive(2, 1) lands on 3. A start out of range returns
// false at once, and on failure the cursor and record_ are left unchanged.
bool DbfTable::seekLive(int from, int step) {
    int n = DBFGetRecordCount(h_->dbf);
    for (int i = from; i >= 0 && i < n; i += step) {
        const char* r = DBFReadTuple(h_->dbf, i);
        if (!r) throw DbfError("Cannot read record " + std::to_string(i + 1) + " of " + FullPath());
        if (r[0] != '*') {
            cursor_ = i;
            record_.assign(r, size_t(recordLength_));
            return true;
        }
    }
    return false;
}

// Bof is always set; eof only when no live record exists.
void DbfTable::First() {
    checkBrowse();
    if (!seekLive(0, 1)) {
        cursor_ = -1;
        loadCurrent();
    }
    bof_ = true;
    eof_ = cursor_ < 0;
}

// Mirror of First: eof is always set, and bof only when the table holds no live record.
void DbfTable::Last() {
    checkBrowse();
    if (!seekLive(DBFGetRecordCount(h_->dbf) - 1, -1)) {
        cursor_ = -1;
        loadCurrent();
    }
    eof_ = true;
    bof_ = cursor_ < 0;
}

// At the last live record the cursor stays put and eof is set; from the empty state both flags
// stay true.
void DbfTable::Next() {
    checkBrowse();
    if (cursor_ >= 0 && seekLive(cursor_ + 1, 1)) {
        bof_ = eof_ = false;
    } else {
        eof_ = true;
        if (cursor_ < 0) bof_ = true;
    }
}

void DbfTable::Prior() {
    checkBrowse();
    if (cursor_ >= 0 && seekLive(cursor_ - 1, -1)) {
        bof_ = eof_ = false;
    } else {
        bof_ = true;
        if (cursor_ < 0) eof_ = true;
    }
}

// Counts only whole records: with a header of 97 bytes, a record of 31 and a 200-byte file, 103 /
// 31 gives 3, and the partial fourth is ignored. The file position is left at the end.
std::int64_t DbfTable::wholeRecords() {
    DBFHandle h = h_->dbf;
    if (recordLength_ <= 0) return 0;
    if (h->sHooks.FSeek(h->fp, 0, SEEK_END) != 0) return 0;
    std::int64_t size = std::int64_t(h->sHooks.FTell(h->fp));
    if (size <= h->nHeaderLength) return 0;
    return (size - h->nHeaderLength) / recordLength_;
}

// Counts live records and caches the result in liveCount_, which Post and Delete then keep
// current. Reads go straight through the hooks in blocks of about 1 MiB: a record length of 100
// gives 10485 records per block, and a record over 1 MiB still gets one.
int DbfTable::RecordCount() {
    checkActive();
    if (liveCount_ < 0) {
        // The record area is read in blocks: the deletion mark is each record's first byte.
        // shapelib writes a record out before it updates the header, which Post and Delete do.
        DBFHandle h = h_->dbf;
        const int n = DBFGetRecordCount(h);
        const std::size_t length = std::size_t(recordLength_);
        const int perBlock = int(std::max<std::size_t>(1, (std::size_t(1) << 20) / length));
        std::vector<char> block(std::size_t(perBlock) * length);
        if (n > 0 && h->sHooks.FSeek(h->fp, SAOffset(h->nHeaderLength), SEEK_SET) != 0)
            throw DbfError("Cannot read " + FullPath());
        int live = 0;
        for (int done = 0; done < n;) {
            int want = std::min(perBlock, n - done);
            // A short read names the first record not read: done 0, want 10, got 7 reports record
            // 8.
            int got = int(h->sHooks.FRead(block.data(), SAOffset(length), SAOffset(want), h->fp));
            if (got != want)
                throw DbfError("Cannot read record " + std::to_string(done + got + 1) + " of " + FullPath());
            for (int i = 0; i < want; ++i)
                if (block[std::size_t(i) * length] != '*') ++live;
            done += want;
        }
        liveCount_ = live;
    }
    return liveCount_;
}

// A pending insert counts as not empty; otherwise this may scan the file once to count live
// records.
bool DbfTable::IsEmpty() { return state_ != State::Insert && RecordCount() == 0; }

// The physical 1-based record number, with deleted records counted in the numbering; 0 when
// closed, empty or inserting.
int DbfTable::RecNo() const { return Active() && cursor_ >= 0 && state_ != State::Insert ? cursor_ + 1 : 0; }

// Posts or drops a pending edit, then saves the cursor and flags for Cancel and starts a blank
// buffer. Logical fields start as '?', which reads as Null. Nothing reaches the file until Post.
void DbfTable::Append() {
    checkBrowse();
    if (readOnly_) throw DbfError("Table " + FullPath() + " is read-only");
    savedCursor_ = cursor_;
    savedBof_ = bof_;
    savedEof_ = eof_;
    record_.assign(size_t(recordLength_), ' ');
    for (int i = 0; i < FieldCount(); ++i)
        if (defs_[i].type == DbfFieldType::Logical) record_[size_t(offsets_[size_t(i)])] = '?';
    modified_ = false;
    state_ = State::Insert;
}

// Does nothing while already editing or inserting, and an empty table turns it into Append. The
// record is reloaded from the file, so the edit starts from the stored bytes.
void DbfTable::Edit() {
    checkActive();
    if (state_ != State::Browse) return;
    if (readOnly_) throw DbfError("Table " + FullPath() + " is read-only");
    if (cursor_ < 0) {
        Append();
        return;
    }
    loadCurrent();
    modified_ = false;
    state_ = State::Edit;
}

void DbfTable::Post() {
    checkEditing();
    DBFHandle h = h_->dbf;
    // An insert writes at the current record count, that is after the last record; an edit
    // overwrites the cursor's record.
    int target = state_ == State::Insert ? DBFGetRecordCount(h) : cursor_;
    StampToday(h);
    if (!DBFWriteTuple(h, target, record_.data())) {
        // Raises the hook's errno when one was recorded; otherwise the generic message below
        // applies.
        checkWrite("write");
        throw DbfError("Cannot write record " + std::to_string(target + 1) + " of " + FullPath());
    }
    // The header's record count goes out with every record: a file left behind by a failing
    // script still holds every posted record.
    DBFUpdateHeader(h);
    checkWrite("write");
    // A count that is still unknown (-1) stays unknown and is counted later.
    if (state_ == State::Insert && liveCount_ >= 0) ++liveCount_;
    cursor_ = target;
    bof_ = eof_ = false;
    modified_ = false;
    state_ = State::Browse;
}

// An insert gets back the cursor and flags saved by Append. Any edit or insert then reloads
// record_ from the file, which drops every setRaw change; in browse mode nothing changes.
void DbfTable::Cancel() {
    checkActive();
    if (state_ == State::Insert) {
        cursor_ = savedCursor_;
        bof_ = savedBof_;
        eof_ = savedEof_;
    }
    if (state_ != State::Browse) loadCurrent();
    modified_ = false;
    state_ = State::Browse;
}

// During an insert this only discards the new record. During an edit it drops the edit, then
// deletes the stored record. The record is marked '*' and stays in the file, and the cursor moves
// to the next live record.
void DbfTable::Delete() {
    checkActive();
    if (state_ == State::Insert) {
        Cancel();
        return;
    }
    if (state_ == State::Edit) Cancel();
    if (cursor_ < 0) throw DbfError("Cannot perform this operation on an empty dataset");
    if (readOnly_) throw DbfError("Table " + FullPath() + " is read-only");
    StampToday(h_->dbf);
    if (!DBFMarkRecordDeleted(h_->dbf, cursor_, 1)) {
        checkWrite("write");
        throw DbfError("Cannot delete record " + std::to_string(cursor_ + 1) + " of " + FullPath());
    }
    DBFUpdateHeader(h_->dbf);
    checkWrite("write");
    // An unknown count (-1) stays unknown and a count of 0 stays 0.
    if (liveCount_ > 0) --liveCount_;
    int was = cursor_;
    if (seekLive(was + 1, 1)) {
        eof_ = false;
    } else if (seekLive(was - 1, -1)) {
        eof_ = true;
    } else {
        cursor_ = -1;
        loadCurrent();
        bof_ = eof_ = true;
    }
}

DbfField DbfTable::Fields(int index) {
    if (index < 0 || index >= FieldCount()) throw DbfError("List index out of bounds (" + std::to_string(index) + ")");
    return DbfField(this, index);
}

// The handle holds index -1 when the name is absent.
DbfField DbfTable::FindField(std::string_view name) { return DbfField(this, defs_.IndexOf(name)); }

DbfField DbfTable::FieldByName(std::string_view name) {
    int i = defs_.IndexOf(name);
    if (i < 0) throw DbfError("Field '" + std::string(name) + "' not found");
    return DbfField(this, i);
}

// A view into record_, valid until record_ changes (cursor move, Cancel, setRaw, Close). It is
// empty while record_ is empty; Open checked that every field lies inside the record.
std::string_view DbfTable::raw(int field) const {
    checkActive();
    if (record_.empty()) return {};
    return std::string_view(record_).substr(size_t(offsets_[size_t(field)]), size_t(defs_[field].size));
}

// Cuts to the field size in bytes and pads with blanks: for size 5, "ab" becomes "ab   " and
// "abcdefg" becomes "abcde". Setting modified_ makes checkBrowse post rather than drop the edit.
void DbfTable::setRaw(int field, std::string_view bytes) {
    checkEditing();
    std::string padded(bytes.substr(0, size_t(defs_[field].size)));
    padded.resize(size_t(defs_[field].size), ' ');
    record_.replace(size_t(offsets_[size_t(field)]), padded.size(), padded);
    modified_ = true;
}

// NUL bytes become blanks, so the stored text holds no byte that reading would treat as padding.
std::string DbfTable::encode(std::string_view utf8) const {
    std::string s = utf8_ ? std::string(utf8) : Utf8ToCp874(utf8);
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

std::string DbfTable::decode(std::string_view bytes) const {
    // Bytes that are no UTF-8 in a table marked UTF-8 are the workstation's code page, as
    // everywhere else the program reads text.
    return utf8_ && IsValidUtf8(bytes) ? std::string(bytes) : Cp874ToUtf8(bytes);
}

// ---- field values -------------------------------------------------------------------------------

const DbfFieldDef& DbfField::Def() const { return t_->defs_[index_]; }

// Parses the field's raw text by type. Errors name the trimmed raw text and the 1-based record
// number.
Value DbfField::AsVariant() const {
    const DbfFieldDef& d = Def();
    std::string_view raw = t_->raw(index_);
    auto invalid = [&](const char* what) -> DbfError {
        return DbfError(std::string("Invalid ") + what + " '" + std::string(TrimBlanks(raw)) + "' in field " + d.name +
                        " of record " + std::to_string(t_->cursor_ + 1));
    };
    switch (d.type) {
    case DbfFieldType::Character: {
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.remove_suffix(1);
        return Value(t_->decode(raw));
    }
    case DbfFieldType::Numeric:
    case DbfFieldType::Float: {
        std::string_view s = TrimBlanks(raw);
        // A blank field or one filled with '*', such as "*****", reads as Null. A leading '+' is
        // dropped because from_chars does not accept it.
        if (s.empty() || s.find_first_not_of('*') == std::string_view::npos) return Value();
        if (s.front() == '+') s.remove_prefix(1);
        const char* end = s.data() + s.size();
        // Only Numeric fields with no decimals try an exact integer: "  42" gives 42, while "4.0"
        // fails that parse and reads as the double 4.0.
        if (d.decimals == 0 && d.type == DbfFieldType::Numeric) {
            std::int64_t i = 0;
            auto r = std::from_chars(s.data(), end, i);
            if (r.ec == std::errc() && r.ptr == end) return Value(i);
        }
        double v = 0;
        auto r = std::from_chars(s.data(), end, v);
        // from_chars also reads "nan" and "inf", which no dBase number is.
        if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) throw invalid("number");
        return Value(v);
    }
    case DbfFieldType::Date: {
        std::string_view s = TrimBlanks(raw);
        // Blank or "00000000" reads as Null. Anything other than 8 digits raises, and so does a
        // month of 13, which TryEncodeDate refuses.
        if (s.empty() || s == "00000000") return Value();
        int y = 0, m = 0, day = 0;
        DateTime dt;
        bool digits = s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) throw invalid("date");
        std::from_chars(s.data(), s.data() + 4, y);
        std::from_chars(s.data() + 4, s.data() + 6, m);
        std::from_chars(s.data() + 6, s.data() + 8, day);
        if (!TryEncodeDate(y, m, day, dt)) throw invalid("date");
        return Value(dt);
    }
    case DbfFieldType::Logical: {
        // T, t, Y and y read as true and F, f, N and n as false; '?', a blank or anything else
        // reads as Null.
        char c = raw.empty() ? ' ' : raw[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return Value(true);
        if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return Value(false);
        return Value();
    }
    }
    return Value();
}

bool DbfField::IsNull() const {
    // A Character field is tested on its trimmed raw bytes without decoding. Other types are
    // parsed, so a malformed number or date raises here too.
    if (Def().type == DbfFieldType::Character) return TrimBlanks(t_->raw(index_)).empty();
    return AsVariant().isNull();
}

std::string DbfField::AsString() const { return AsVariant().asText(); }

std::int64_t DbfField::AsInteger() const {
    Value v = AsVariant();
    // Null on a non-text field reads as 0. A Character field's text, even when empty, goes to
    // Value's own conversion.
    if (v.isNull() && Def().type != DbfFieldType::Character) return 0;
    return v.asInt();
}

double DbfField::AsFloat() const {
    Value v = AsVariant();
    if (v.isNull() && Def().type != DbfFieldType::Character) return 0;
    return v.asFloat();
}

DateTime DbfField::AsDateTime() const {
    Value v = AsVariant();
    if (v.isNull() && Def().type != DbfFieldType::Character) return DateTime(0);
    return v.asDateTime();
}

// Text fields accept T/Y and F/N after trimming, in any case; other text goes to Value's
// conversion.
bool DbfField::AsBoolean() const {
    Value v = AsVariant();
    if (v.isNull() && Def().type != DbfFieldType::Character) return false;
    if (v.isText()) {
        std::string s = Trim(v.text());
        if (SameText(s, "T") || SameText(s, "Y")) return true;
        if (SameText(s, "F") || SameText(s, "N")) return false;
    }
    return v.asBool();
}

// Logical fields get '?' and others all blanks, which reads as Null for numbers and dates and as
// empty text for Character.
void DbfField::Clear() {
    const DbfFieldDef& d = Def();
    t_->setRaw(index_, d.type == DbfFieldType::Logical ? "?" : "");
}

namespace {

// Left-pads to the field width and raises when the text is longer: width 5 refuses "123456".
// `shown` is the value as the message prints it.
std::string RightAligned(std::string s, const DbfFieldDef& d, std::string_view shown) {
    if (int(s.size()) > d.size) throw DbfError("Value " + std::string(shown) + " does not fit field " + Describe(d));
    return std::string(size_t(d.size) - s.size(), ' ') + s;
}

// Fixed notation with the field's decimals: 3.14159 in an N(8,2) field gives "    3.14". 400 bytes
// hold the widest double in fixed form (309 digits, sign, point and 15 decimals).
std::string NumberText(double v, const DbfFieldDef& d) {
    if (!std::isfinite(v)) throw DbfError("Value is not a finite number for field " + Describe(d));
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d.decimals);
    std::string s(buf, r.ptr);
    // A result of only zeros loses its minus: -0.001 with 2 decimals gives "-0.00" and is stored
    // as "0.00", while "-0.01" keeps its sign.
    if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) s.erase(0, s[0] == '-' ? 1 : 0);
    return RightAligned(s, d, s);
}

// 42 into an N(8,2) field gives "   42.00"; the message shows the plain integer.
std::string IntegerText(std::int64_t v, const DbfFieldDef& d) {
    std::string s = std::to_string(v);
    if (d.decimals > 0) s += "." + std::string(size_t(d.decimals), '0');
    return RightAligned(s, d, std::to_string(v));
}

// Only years 1 to 9999 are accepted, so the text is always 8 digits.
std::string DateText(DateTime v, const DbfFieldDef& d) {
    DateParts p = DecodeDate(v);
    if (p.year < 1 || p.year > 9999) throw DbfError("Date outside years 1 to 9999 for field " + Describe(d));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
    return buf;
}

}  // namespace

// Text fields store encoded bytes. In a code-page table, setRaw then cuts at the field size, one
// byte per character.
void DbfField::SetAsString(std::string_view v) {
    const DbfFieldDef& d = Def();
    if (d.type == DbfFieldType::Character) {
        std::string bytes = t_->encode(v);
        // Cuts back to the start of a UTF-8 character: for size 4, "abcé" takes 5 bytes, bytes[4]
        // is a continuation byte, so n becomes 3 and "abc" is stored.
        if (t_->utf8_ && int(bytes.size()) > d.size) {
            // Cut at a character boundary.
            size_t n = size_t(d.size);
            while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
            bytes.resize(n);
        }
        t_->setRaw(index_, bytes);
        return;
    }
    // Other types trim the text, and blank text clears the field to Null.
    std::string s = Trim(v);
    if (s.empty()) {
        Clear();
        return;
    }
    switch (d.type) {
    case DbfFieldType::Numeric:
    case DbfFieldType::Float: {
        std::int64_t i;
        // Whole numbers for fields without decimals go through IntegerText and stay exact; text
        // starting with '$' goes through Value's float conversion instead.
        if (d.decimals == 0 && TryStrToInt(s, i) && s[0] != '$') SetAsInteger(i);
        else SetAsFloat(Value(s).asFloat());
        break;
    }
    case DbfFieldType::Date: SetAsDateTime(Value(s).asDateTime()); break;
    case DbfFieldType::Logical:
        if (SameText(s, "T") || SameText(s, "Y")) SetAsBoolean(true);
        else if (SameText(s, "F") || SameText(s, "N")) SetAsBoolean(false);
        else SetAsBoolean(Value(s).asBool());
        break;
    case DbfFieldType::Character: break;
    }
}

// A date field takes the integer as the DateTime's numeric value; a logical field stores true for
// any nonzero value.
void DbfField::SetAsInteger(std::int64_t v) {
    const DbfFieldDef& d = Def();
    switch (d.type) {
    case DbfFieldType::Character: SetAsString(std::to_string(v)); break;
    case DbfFieldType::Numeric:
    case DbfFieldType::Float: t_->setRaw(index_, IntegerText(v, d)); break;
    case DbfFieldType::Date: SetAsDateTime(DateTime(double(v))); break;
    case DbfFieldType::Logical: SetAsBoolean(v != 0); break;
    }
}

void DbfField::SetAsFloat(double v) {
    const DbfFieldDef& d = Def();
    switch (d.type) {
    case DbfFieldType::Character: SetAsString(Value(v).asText()); break;
    case DbfFieldType::Numeric:
    case DbfFieldType::Float: t_->setRaw(index_, NumberText(v, d)); break;
    case DbfFieldType::Date: SetAsDateTime(DateTime(v)); break;
    case DbfFieldType::Logical: SetAsBoolean(v != 0); break;
    }
}

// Number fields store the DateTime's numeric value; logical fields refuse a date.
void DbfField::SetAsDateTime(DateTime v) {
    const DbfFieldDef& d = Def();
    switch (d.type) {
    case DbfFieldType::Character: SetAsString(Value(v).asText()); break;
    case DbfFieldType::Numeric:
    case DbfFieldType::Float: SetAsFloat(v.value); break;
    case DbfFieldType::Date: t_->setRaw(index_, DateText(v, d)); break;
    case DbfFieldType::Logical: throw ConvertError("Cannot assign a date to the logical field " + d.name);
    }
}

// Character and Logical fields store "T" or "F"; number and date fields raise ConvertError.
void DbfField::SetAsBoolean(bool v) {
    const DbfFieldDef& d = Def();
    switch (d.type) {
    case DbfFieldType::Character:
    case DbfFieldType::Logical: t_->setRaw(index_, v ? "T" : "F"); break;
    default: throw ConvertError("Cannot assign a Boolean to the field " + d.name);
    }
}

// Dispatches on the Value's kind. A Decimal bound for a text field keeps its own text rather than
// passing through a double, and Bytes are stored as the text of their raw bytes.
void DbfField::SetAsVariant(const Value& v) {
    switch (v.type()) {
    case ValueType::Null: Clear(); break;
    case ValueType::Boolean: SetAsBoolean(v.asBool()); break;
    case ValueType::Int32:
    case ValueType::Int64: SetAsInteger(v.asInt()); break;
    case ValueType::Double: SetAsFloat(v.asFloat()); break;
    case ValueType::Decimal:
        if (Def().type == DbfFieldType::Character) SetAsString(v.asText());
        else SetAsFloat(v.asFloat());
        break;
    case ValueType::DateTime: SetAsDateTime(v.asDateTime()); break;
    case ValueType::Text: SetAsString(v.text()); break;
    case ValueType::Bytes: SetAsString(v.bytes().data); break;
    }
}

}  // namespace jw
