#pragma once
// The statement of the live patient search: how a typed text becomes the condition on table
// patient (an HN with the year prefixes, a first name with an optional last name, or a card
// number). No window here: the search window and its tests build the same texts.
//
// Every piece of the typed text goes into the statement as an escaped literal (QuotedSQL), so a
// quote, a backslash or a caret typed by the user can neither end a literal nor turn into another
// character; whatever is typed, the statement keeps its shape.
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"

// The typed text as the search reads it: a single leading blank before a word means "last name
// only" (one more blank is put in front, so the first-name part is empty), every blank becomes
// ':', and an empty text becomes "X".
std::string PatientSearchWords(std::string_view typed);

// The two-digit Buddhist year of a date ("ee"), the newest prefix of the HN list.
int PatientSearchYear(jw::DateTime today);

struct PatientSearchPlan {
    std::string words;       // the text as read (PatientSearchWords)
    std::string condition;   // the condition from the text alone
    std::string cardQuery;   // for a text of 13 characters: the card-number lookup, else ""
};

// The condition of a typed text. hnDigit is the length of an HN; year the two-digit Buddhist year
// of today (PatientSearchYear); soundex asks for the sound-key forms of the name conditions,
// applied when the key is not empty.
PatientSearchPlan PlanPatientSearch(std::string_view typed, int hnDigit, int year, bool soundex = false);

// " hn in (...) " over the HNs a card lookup found (each an escaped literal).
std::string CardHNCondition(const std::vector<std::string>& hns);

// The search's SELECT over a condition, without its limit.
std::string PatientSearchSelect(std::string_view condition);

// The search's SELECT for a typed text (the window's SqlText), the card lookup run through the
// SQL access layer. The lookup's HNs replace the name condition only when it found a card: a
// 13-character name with no such card is still searched by name.
std::string PatientSearchSQL(std::string_view typed, int hnDigit, jw::DateTime today, bool soundex = false);

// The SELECT with its limit clause, the limit held to 1..10000.
std::string PatientSearchLimited(std::string_view select, int limit);
