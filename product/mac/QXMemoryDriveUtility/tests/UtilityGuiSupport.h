// What the utility's gui tests share (beside the kit's GkTestSupport): shell output, clicks as a
// user makes them, text read off the display, and the test HOME's defaults.
#pragma once

#include "GkTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utilitytest {

// What a shell command printed.
std::string capture(const std::string& command);
// Move, settle, press, hold about 100 ms, release.
void userClick(int x, int y);
// The text in a rectangle of the display (cropped, enlarged, read by tesseract); light text on a
// dark ground is inverted first.
std::string ocr(const gktest::Box& box, bool lightText = true);
// Without white space.
std::string squeeze(std::string s);
// As a person reads it: each run of white space (line breaks too) one blank, none at the ends.
std::string spaced(const std::string& s);
// The visible top-level windows' names.
std::vector<std::string> visibleWindowNames();
// The first visible window with this exact name; its frame (zero when none).
gktest::Box windowNamed(const std::string& name);

// The test HOME's defaults keep GNUstep's application icon window away, as a user's do.
class QuietDefaults : public ::testing::Environment {
public:
    void SetUp() override { capture("defaults write NSGlobalDomain GSSuppressAppIcon YES"); }
};

// Stands in for mount_qxfamfs under qxdiskarbd: a small tmpfs mounted from the card's device,
// with the file whose appearance ends the utility's wait for the volume (its detailed read).
extern const char* const kMountHelper;

// Writes kMountHelper to `path` (mode 0755).
void writeMountHelper(const std::string& path);

// Detaches every mount below `root` (what the stand-in helper mounted).
void unmountBelow(const std::string& root);

} // namespace utilitytest
