#pragma once
// Keeps chosen properties of a window's controls in an INI file between runs. Each property is
// "control.Property", stored under the section named after the form; written at once on save.
//
// Properties by control: LookupCombo "EditValue" (the key as text), QSpinBox "Value", TimeEdit
// "Time" and DateEdit "Date" (as text, the empty text for a Null date), QCheckBox "Checked" and
// QLineEdit "Text". Booleans are written as "TRUE"/"FALSE" and read back from any of
// TRUE, YES, Y / FALSE, NO, N (case-insensitive). A missing key leaves the control as it is.
#include <string>
#include <vector>

class QWidget;

namespace jw {

class FormStorage {
public:
    FormStorage(QWidget* form, std::string fileName, std::vector<std::string> properties,
                std::string section = {});

    const std::string& fileName() const { return fileName_; }
    const std::string& section() const { return section_; }
    // Reads the stored values into the controls. An unreadable value is skipped.
    void restore();
    // Writes the controls' values. Throws std::runtime_error when the file cannot be written.
    void save();

    static bool ParseBool(const std::string& text, bool& out);

private:
    QWidget* form_;
    std::string fileName_;
    std::vector<std::string> properties_;
    std::string section_;
};

}  // namespace jw
