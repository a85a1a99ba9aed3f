/* GkBox: a group box with the theme's lines and title colour. */
#ifndef GK_BOX_H
#define GK_BOX_H

#import <AppKit/NSBox.h>

@interface GkBox : NSBox
@end

#endif
