// The fixture of the system tests that work through CDriverControl: a driver host on
// a fresh private root (NimbrelHostFixture), the program pointed at that root, no implicit
// drive letters for the machine's own file systems, and the driver opened.
//
// A test's own TearDown gives back what it added (letters, mounted folders) while the
// driver is still open, then calls this one, which closes the driver and puts the
// settings back before the host gives the volumes back.
#pragma once

#include <memory>

#include "app/volume/driver_control.h"
#include "tests/app_volume/scoped_environment.h"
#include "tests/system/nimbrel_host_fixture.h"

class DriverControlHost : public NimbrelHostFixture {
protected:
    void SetUp() override {
        NimbrelHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        rootOverride_ = std::make_unique<NamespaceRootOverride>(root());
        noImplicitLetters_ = std::make_unique<ScopedEnvironment>("TESSALINE_IMPLICIT_LETTERS", "0");
        control_.Open();
        ASSERT_TRUE(control_.IsOpen());
    }
    void TearDown() override {
        control_.Close();
        noImplicitLetters_.reset();
        rootOverride_.reset();
        NimbrelHostFixture::TearDown();
    }

    CDriverControl control_;

private:
    std::unique_ptr<NamespaceRootOverride> rootOverride_;
    std::unique_ptr<ScopedEnvironment> noImplicitLetters_;
};
