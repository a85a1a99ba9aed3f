/* GkSysButton: a title-bar button of the kit's windows; never takes the focus, draws its
   alternate image while pressed. */
#ifndef GK_SYS_BUTTON_H
#define GK_SYS_BUTTON_H

#import <AppKit/NSButton.h>

@interface GkSysButton : NSButton
@end

#endif
