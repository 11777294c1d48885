#include "connection/ThaiSoundex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

// The name is worked on in a one-byte form: a Thai character U+0E00..U+0E7F is the byte
// 0x80 + (code point - 0x0E00), ASCII stays itself and every other byte becomes kOther. Keys
// only ever read Thai characters, blanks and control characters, so nothing is lost, and the
// rewrites and rules become plain byte work.

namespace {

using Byte = unsigned char;
constexpr Byte kOther = 0x7F;

constexpr Byte Thai(char32_t cp) { return static_cast<Byte>(0x80 + (cp - 0x0E00)); }

constexpr Byte kRoRuea = Thai(U'\u0E23');       // ร
constexpr Byte kLoLing = Thai(U'\u0E25');       // ล
constexpr Byte kToTao = Thai(U'\u0E15');        // ต
constexpr Byte kHoHip = Thai(U'\u0E2B');        // ห
constexpr Byte kYoYak = Thai(U'\u0E22');        // ย
constexpr Byte kNoNu = Thai(U'\u0E19');         // น
constexpr Byte kMoMa = Thai(U'\u0E21');         // ม
constexpr Byte kMaiHanAkat = Thai(U'\u0E31');   // ั
constexpr Byte kSaraAa = Thai(U'\u0E32');       // า
constexpr Byte kSaraI = Thai(U'\u0E34');        // ิ
constexpr Byte kSaraU = Thai(U'\u0E38');        // ุ
constexpr Byte kPhinthu = Thai(U'\u0E3A');      // ฺ
constexpr Byte kSaraAiMaiMuan = Thai(U'\u0E43');    // ใ
constexpr Byte kSaraAiMaiMalai = Thai(U'\u0E44');   // ไ
constexpr Byte kMaiEk = Thai(U'\u0E48');        // ่
constexpr Byte kMaiTho = Thai(U'\u0E49');       // ้
constexpr Byte kThanthakhat = Thai(U'\u0E4C');  // ์
constexpr Byte kNikhahit = Thai(U'\u0E4D');     // ํ

void Encode(std::string_view s, std::string& out) {
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<Byte>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == 0xE0 && i + 2 < s.size()) {
            const auto c1 = static_cast<Byte>(s[i + 1]);
            const auto c2 = static_cast<Byte>(s[i + 2]);
            if ((c1 == 0xB8 || c1 == 0xB9) && (c2 & 0xC0) == 0x80) {
                out += static_cast<char>(0x80 + ((c1 - 0xB8) << 6) + (c2 & 0x3F));
                i += 3;
                continue;
            }
        }
        out += static_cast<char>(kOther);
        ++i;
    }
}

std::string Encoded(std::string_view s) {
    std::string out;
    Encode(s, out);
    return out;
}

void AppendThaiUtf8(std::string& out, Byte b) {
    const unsigned offset = b - 0x80u;
    out += static_cast<char>(0xE0);
    out += static_cast<char>(0xB8 + (offset >> 6));
    out += static_cast<char>(0x80 | (offset & 0x3F));
}

using ByteSet = std::array<std::uint64_t, 4>;

ByteSet BytesOf(std::string_view s) {
    ByteSet set{};
    for (char ch : s) {
        const auto b = static_cast<Byte>(ch);
        set[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    return set;
}

bool HasAll(const ByteSet& set, const ByteSet& needed) {
    return ((set[0] & needed[0]) == needed[0]) && ((set[1] & needed[1]) == needed[1]) &&
           ((set[2] & needed[2]) == needed[2]) && ((set[3] & needed[3]) == needed[3]);
}

struct Consonant {
    const char* letter;
    const char* initialClass;
    char code;
};

// Initial class opens the key; the code stands for the letter anywhere after the first position
// and groups consonants by the sound they take at the end of a syllable.
constexpr Consonant kConsonants[46] = {
    {"ก", "ก", '1'}, {"ข", "ข", '1'}, {"ฃ", "ข", '1'}, {"ค", "ข", '1'}, {"ฅ", "ข", '1'},
    {"ฆ", "ข", '1'}, {"ง", "ง", '2'}, {"จ", "จ", '3'}, {"ฉ", "ช", '3'}, {"ช", "ช", '3'},
    {"ฌ", "ช", '3'}, {"ซ", "ส", '3'}, {"ศ", "ส", '3'}, {"ษ", "ส", '3'}, {"ส", "ส", '3'},
    {"ฎ", "ด", '3'}, {"ด", "ด", '3'}, {"ฏ", "ต", '3'}, {"ต", "ต", '3'}, {"ฐ", "ท", '3'},
    {"ฑ", "ฑ", '3'}, {"ฒ", "ท", '3'}, {"ถ", "ท", '3'}, {"ท", "ท", '3'}, {"ธ", "ท", '3'},
    {"ณ", "น", '4'}, {"น", "น", '4'}, {"บ", "บ", '5'}, {"ป", "ป", '5'}, {"ผ", "พ", '5'},
    {"พ", "พ", '5'}, {"ภ", "พ", '5'}, {"ฝ", "ฟ", '5'}, {"ฟ", "ฟ", '5'}, {"ม", "ม", '6'},
    {"ญ", "ย", '4'}, {"ย", "ย", '7'}, {"ร", "ร", '4'}, {"ล", "ร", '4'}, {"ฬ", "ร", '4'},
    {"ฤ", "ร", 'A'}, {"ฦ", "ร", 'B'}, {"ว", "ว", '8'}, {"อ", "อ", 'C'}, {"ห", "ห", '9'},
    {"ฮ", "ห", '9'},
};

// Vowel signs, coded D, E, F, ... in this order.
constexpr const char* kVowels[15] = {
    "ะ", "า", "ิ", "ี", "ุ", "ู", "โ", "ไ", "ใ", "เ", "แ", "ํ", "ึ", "ื", "ั"};
// Tone marks and thanthakhat, coded S .. W.
constexpr const char* kMarks[5] = {"่", "้", "๊", "๋", "์"};

constexpr const char* kHighToLow[11][2] = {
    {"ข", "ค"}, {"ฃ", "ค"}, {"ฉ", "ช"}, {"ศ", "ซ"}, {"ษ", "ซ"}, {"ส", "ซ"},
    {"ฐ", "ท"}, {"ถ", "ท"}, {"ผ", "พ"}, {"ฝ", "ฟ"}, {"ห", "ฮ"},
};

constexpr const char* kSonorants[8] = {"ง", "ญ", "น", "ม", "ย", "ร", "ล", "ว"};

// Word parts whose written form differs from their sound, rewritten in this order before
// the rules. Row "อำมาต ย์" holds a blank: stored names carry it so.
constexpr const char* kRewrites[99][2] = {
    {"ชาติ", "ชาด"},         {"โชติ", "โชด"},       {"ญาติ", "ยาด"},
    {"เหตุ", "เหด"},         {"เกตุ", "เกด"},       {"วรรติ", "วัด"},
    {"พรรดิ", "พัด"},        {"ภูมิ", "พูม"},        {"เมรุ", "เมน"},
    {"ธาตุ", "ทาด"},         {"มาตุ", "มาด"},       {"เนตุ", "เนด"},
    {"ปาติหาริย์", "ปาติหาน"}, {"มุติ", "มุด"},        {"พยาธิ", "พะยาด"},
    {"ประโยค", "ปะโยก"},     {"สิริ", "สิหริ"},       {"ประโยชน์", "ปะโหยด"},
    {"ประวัติ", "ปะหวัด"},     {"ศิริ", "สิหริ"},       {"ประมาท", "ปะมาด"},
    {"บุรุษ", "บุหรุด"},       {"อำมาต ย์", "อัมมาด"},  {"อเนก", "อะเนก"},
    {"บัญญัติ", "บันหยัด"},    {"ดิลก", "ดิหลก"},      {"ดิเรก", "ดิเหรก"},
    {"ติเรก", "ติเหรก"},      {"สำเร็จ", "สัมเหร็ด"},   {"อุปราช", "อุบปะหราด"},
    {"สรี", "สะรี"},          {"สวิ", "สะวิ"},        {"สลา", "สะลา"},
    {"สมิ", "สะมิ"},          {"ขนิ", "ขะนิ"},        {"ษมา", "สะมา"},
    {"สมาร", "สะมาน"},       {"สมัช", "สะมัด"},      {"ศรุต", "สะรุด"},
    {"ศรัน", "สะรัน"},        {"ศรา", "สะรา"},       {"ษณี", "สะนี"},
    {"ผลิต", "ผะหลิด"},       {"ตลอด", "ตะหลอด"},   {"ตลาด", "ตะหลาด"},
    {"กลา", "กะลา"},         {"เปรียญ", "ปะเรียน"},  {"จักษุ", "จักสุ"},
    {"ปักษา", "ปักสา"},       {"สัปดาห์", "สับปะดา"},  {"ขนิษฐา", "ขะนิดถา"},
    {"เศรษฐี", "เสดถี"},      {"กวี", "กะวี"},        {"พลัง", "พะลัง"},
    {"บริ", "บะริ"},          {"ปลัด", "ปะลัด"},      {"ผลึก", "ผะลึก"},
    {"พละ", "พะละ"},         {"พลา", "พะลา"},       {"ตวา", "ตะวา"},
    {"ตวิ", "ตะวิ"},          {"ตวิด", "ตะวิด"},      {"ตล่อม", "ตะล่อม"},
    {"ตราย", "ตะราย"},       {"พวัน", "พะวัน"},      {"พวา", "พะวา"},
    {"ขลาภ", "ขะลาบ"},       {"จริง", "จิง"},        {"ไซร้", "ไซ้"},
    {"ศรี", "สี"},            {"เศรษ", "เสด"},        {"ศรัย", "สัย"},
    {"สร่าง", "ส่าง"},         {"สร้าง", "ซ่าง"},        {"สรวง", "สวง"},
    {"สรวล", "สวน"},         {"สร้อย", "ซ่อย"},       {"เสริม", "เสิม"},
    {"เสริฐ", "เสิด"},         {"เสร็จ", "เส็ด"},        {"เสริญ", "เสิน"},
    {"แสร้ง", "แซ่ง"},         {"ศรัพ", "สัม"},         {"ศรม", "สม"},
    {"ศรง", "สง"},           {"ศรัทธา", "สัดทา"},     {"ทรง", "ซง"},
    {"ไทร", "ไซ"},           {"ทราย", "ซาย"},       {"ทราบ", "ซาบ"},
    {"ทวด", "ซวด"},          {"ทรวง", "ซง"},        {"ทราม", "ซาม"},
    {"ทรุด", "ซุด"},           {"โทรม", "โซม"},       {"ทรัพย์", "ซับ"},
    {"เทรา", "เซา"},          {"ทรี", "ซี"},           {"แทรก", "แซก"},
};

struct Rewrite {
    std::string from, to;
    ByteSet needs;  // every byte of `from`: a cheap test before searching
};

struct Tables {
    std::array<bool, 256> consonant{}, vowel{}, sonorant{};
    std::array<Byte, 256> initialClass{};
    std::array<Byte, 256> lowCounterpart{};  // 0 when not a high consonant
    std::array<char, 256> code{};            // 0 when the character has no code
    std::vector<Rewrite> rewrites;
};

Byte One(const char* utf8) { return static_cast<Byte>(Encoded(utf8)[0]); }

Tables BuildTables() {
    Tables t;
    for (const Consonant& c : kConsonants) {
        const Byte b = One(c.letter);
        t.consonant[b] = true;
        t.initialClass[b] = One(c.initialClass);
        t.code[b] = c.code;
    }
    for (int i = 0; i < 15; ++i) {
        const Byte b = One(kVowels[i]);
        t.vowel[b] = true;
        t.code[b] = static_cast<char>('D' + i);
    }
    for (int i = 0; i < 5; ++i) t.code[One(kMarks[i])] = static_cast<char>('S' + i);
    for (const auto& pair : kHighToLow) t.lowCounterpart[One(pair[0])] = One(pair[1]);
    for (const char* s : kSonorants) t.sonorant[One(s)] = true;
    t.rewrites.reserve(std::size(kRewrites));
    for (const auto& row : kRewrites) {
        Rewrite r{Encoded(row[0]), Encoded(row[1]), {}};
        r.needs = BytesOf(r.from);
        t.rewrites.push_back(std::move(r));
    }
    return t;
}

const Tables& TheTables() {
    static const Tables tables = BuildTables();
    return tables;
}

bool IsBlankOrControl(Byte b) { return b <= ' '; }

// Every occurrence, left to right; the replacement is not searched again.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    std::size_t pos = s.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t start = 0;
    for (; pos != std::string::npos; pos = s.find(from, start)) {
        out.append(s, start, pos - start);
        out += to;
        start = pos + from.size();
    }
    out.append(s, start, std::string::npos);
    s.swap(out);
}

// Applies a rule over windows of k characters until a whole scan from the start finds nothing.
// After a change at window i no window ending before i was touched, so scanning again from
// i - (k - 1) finds the same next match as scanning from the start.
template <class Match, class Apply>
void RunRule(std::string& t, std::size_t k, Match match, Apply apply) {
    std::size_t i = 0;
    while (i + k <= t.size()) {
        const Byte* w = reinterpret_cast<const Byte*>(t.data()) + i;
        if (match(w)) {
            apply(reinterpret_cast<Byte*>(t.data()) + i);
            i = i >= k - 1 ? i - (k - 1) : 0;
        } else {
            ++i;
        }
    }
}

}  // namespace

std::string ThaiSoundex(std::string_view name) {
    {
        auto b = name.begin();
        auto e = name.end();
        while (b != e && IsBlankOrControl(static_cast<Byte>(*b))) ++b;
        if (b == e) return {};
    }
    const Tables& tb = TheTables();
    const auto& isConsonant = tb.consonant;

    std::string t;
    Encode(name, t);

    // Rewrites, on the name as given (leading blanks included), each row on the result of the last.
    ByteSet present = BytesOf(t);
    for (const Rewrite& r : tb.rewrites) {
        if (!HasAll(present, r.needs) || t.find(r.from) == std::string::npos) continue;
        ReplaceAll(t, r.from, r.to);
        present = BytesOf(t);
    }

    std::erase_if(t, [](char c) {
        const auto b = static_cast<Byte>(c);
        return b == kPhinthu || b == kNikhahit;
    });

    // Silent letter: a consonant under thanthakhat is not pronounced.
    RunRule(t, 2, [&](const Byte* w) { return isConsonant[w[0]] && w[1] == kThanthakhat; },
            [](Byte* w) { w[0] = w[1] = ' '; });
    // ไทย reads as ทัย.
    RunRule(t, 3,
            [&](const Byte* w) {
                return (w[0] == kSaraAiMaiMalai || w[0] == kSaraAiMaiMuan) && isConsonant[w[1]] &&
                       w[2] == kYoYak;
            },
            [](Byte* w) {
                w[0] = w[1];
                w[1] = kMaiHanAkat;
            });
    // Double ร between consonants reads as ัน, but only with something after the second consonant.
    RunRule(t, 5,
            [&](const Byte* w) {
                return isConsonant[w[0]] && w[1] == kRoRuea && w[2] == kRoRuea &&
                       isConsonant[w[3]] && (tb.vowel[w[4]] || isConsonant[w[4]]);
            },
            [](Byte* w) {
                w[1] = kMaiHanAkat;
                w[2] = kNoNu;
            });
    RunRule(t, 2, [&](const Byte* w) { return isConsonant[w[0]] && w[0] != kToTao && w[1] == kSaraU; },
            [](Byte* w) { w[1] = ' '; });
    RunRule(t, 2, [](const Byte* w) { return w[0] == kToTao && w[1] == kSaraI; },
            [](Byte* w) { w[1] = ' '; });
    RunRule(t, 2, [](const Byte* w) { return w[0] == kMaiHanAkat && w[1] == kMoMa; },
            [](Byte* w) { w[0] = kSaraAa; });
    // A leading ห only raises the tone of the sonorant after it.
    RunRule(t, 3,
            [&](const Byte* w) { return w[0] == kHoHip && tb.sonorant[w[1]] && w[2] == kMaiTho; },
            [](Byte* w) {
                w[0] = ' ';
                w[2] = kMaiEk;
            });
    // Consonant clusters with ร or ล: the second letter is not heard.
    RunRule(t, 3,
            [&](const Byte* w) {
                return isConsonant[w[0]] && (w[1] == kRoRuea || w[1] == kLoLing) && isConsonant[w[2]];
            },
            [](Byte* w) { w[1] = ' '; });
    // High consonant with mai tho sounds as its low counterpart with mai ek.
    RunRule(t, 2, [&](const Byte* w) { return tb.lowCounterpart[w[0]] != 0 && w[1] == kMaiTho; },
            [&](Byte* w) {
                w[0] = tb.lowCounterpart[w[0]];
                w[1] = kMaiEk;
            });

    std::size_t first = 0;
    std::size_t last = t.size();
    while (first < last && IsBlankOrControl(static_cast<Byte>(t[first]))) ++first;
    while (last > first && IsBlankOrControl(static_cast<Byte>(t[last - 1]))) --last;
    std::string_view text(t.data() + first, last - first);

    std::string key;
    key.reserve(3 + text.size());
    const auto c = std::find_if(text.begin(), text.end(),
                                [&](char ch) { return isConsonant[static_cast<Byte>(ch)]; });
    if (c == text.end()) {
        // No consonant: only the codes after the first position.
        for (std::size_t i = 1; i < text.size(); ++i)
            if (char code = tb.code[static_cast<Byte>(text[i])]) key += code;
        return key;
    }
    // The first consonant opens the key; the characters before it (leading vowels) follow it.
    AppendThaiUtf8(key, tb.initialClass[static_cast<Byte>(*c)]);
    for (auto it = text.begin(); it != text.end(); ++it)
        if (it != c)
            if (char code = tb.code[static_cast<Byte>(*it)]) key += code;
    return key;
}
