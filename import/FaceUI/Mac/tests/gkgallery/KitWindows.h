/* What the window and dock scenes share: kit windows placed by their frame's top left in X11
   screen coordinates, and their state lines. */
#ifndef KIT_WINDOWS_H
#define KIT_WINDOWS_H

#import "GalleryScene.h"
#import "GlintKit.h"

/* A kit window of class cls whose frame's top left lies at (x, y) from the screen's top left. */
id GalleryKitWindow(Class cls, NSString *title, NSUInteger mask, CGFloat x, CGFloat y, CGFloat w, CGFloat h);
/* "window NAME key=K order=O visible=V mini=M level=L active=A content=X Y W H title=X Y W H
   frame=X Y W H" (order: the place in the application's front-to-back list) */
void GalleryPrintKitWindow(NSString *name, GkCustomWindow *window);
/* A window of windows by name, or nil. */
GkCustomWindow *GalleryNamedWindow(NSDictionary *windows, NSArray *words, NSUInteger index);

#endif
