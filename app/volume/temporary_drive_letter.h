// A drive letter defined for a partition while the program reads or writes it through
// "\\.\X:" (the partition has no letter of its own), removed again on every way out.
#pragma once

#include <cstdint>
#include <string>

class CDriverControl;

class TemporaryDriveLetter {
public:
    // root: the namespace root the letter is defined in.
    TemporaryDriveLetter(CDriverControl& control, std::string root) : control_(control), root_(std::move(root)) {}
    ~TemporaryDriveLetter() { Remove(); }
    TemporaryDriveLetter(const TemporaryDriveLetter&) = delete;
    TemporaryDriveLetter& operator=(const TemporaryDriveLetter&) = delete;

    // Takes the first free letter from 'T' on and defines it for target (an NT device
    // path, as a raw target); false when no letter is free or it cannot be defined.
    bool Define(const std::u16string& target);
    // Removes the letter now (nothing when none is defined).
    void Remove();
    uint8_t letter() const { return letter_; }

private:
    CDriverControl& control_;
    const std::string root_;
    uint8_t letter_ = 0;
};
