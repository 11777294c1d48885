#pragma once
// Sound keys of Thai names: written forms that sound alike give the same key, equal to the keys
// stored in patient.fname_soundex / lname_soundex. Text is UTF-8.
#include <string>
#include <string_view>

// "" for an empty or blank name; never throws.
std::string ThaiSoundex(std::string_view name);
