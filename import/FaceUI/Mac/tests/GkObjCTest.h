// The setting of the kit's in-process tests: GNUstep's application object (fonts come from the
// display's backend) and an autorelease pool per scope.
#pragma once

#import <AppKit/AppKit.h>

#include <gtest/gtest.h>

namespace gktest {

class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        pool_ = [NSAutoreleasePool new];
        [NSApplication sharedApplication];
    }
private:
    NSAutoreleasePool* pool_ = nil;
};

struct Pool {
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    ~Pool() { [pool release]; }
};

}  // namespace gktest
