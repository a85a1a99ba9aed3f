/* A gallery scene: makes its windows at fixed places, prints its state lines, runs its actions. */
#ifndef GALLERY_SCENE_H
#define GALLERY_SCENE_H

#import <AppKit/AppKit.h>

@protocol GalleryScene
- (void) setUp;
/* State lines, each written with GalleryPrint. */
- (void) printState;
/* A scene action (the command's words); NO when the scene does not know it. */
- (BOOL) perform: (NSArray *)words;
@end

/* Writes one line to stdout and flushes. */
void GalleryPrint(NSString *format, ...);
/* A rectangle of a view in X11 screen coordinates (origin top left): "x y w h". */
NSString *GalleryScreenRect(NSView *view, NSRect rect);
/* The state line of the kit's tool tip: "tooltip string=S alpha=A level=L frame=X Y W H". */
void GalleryPrintToolTip(void);
/* A titled window whose content rectangle starts at (x, y) from the screen's top left. */
NSWindow *GalleryWindow(NSString *title, CGFloat x, CGFloat y, CGFloat w, CGFloat h);

#endif
