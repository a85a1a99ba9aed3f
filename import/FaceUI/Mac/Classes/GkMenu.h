/* GkMenu: the menu class of the kit's pop-up buttons. */
#ifndef GK_MENU_H
#define GK_MENU_H

#import <AppKit/NSMenu.h>

@interface GkMenu : NSMenu
@end

#endif
