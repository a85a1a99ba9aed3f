/* GkCustomWindow: a window without the system's frame, covered by a GkFrameView (or the frame
   view class a subclass names) that draws the kit's title bar and moves and resizes it. */
#ifndef GK_CUSTOM_WINDOW_H
#define GK_CUSTOM_WINDOW_H

#import <AppKit/AppKit.h>

@class GkFrameView;

@interface GkCustomWindow : NSWindow
{
  NSRect m_rcOldFrame;
  GkFrameView *m_frameView;
}
+ (Class) frameViewClass;
+ (NSRect) contentRectForFrameRect: (NSRect)frame styleMask: (NSUInteger)styleMask;
- (NSRect) contentRectForFrameRect: (NSRect)frame;
- (GkFrameView *) frameView;
- (NSImage *) icon;
- (void) setIcon: (NSImage *)icon;
- (void) setEnabled: (BOOL)flag standardButton: (int)button;
/* The frame a zoom returns to. */
- (NSRect) oldFrame;
- (NSRect) standardFrame;
- (void) performMiniaturize: (id)sender;
- (void) performZoom: (id)sender;
@end

#endif
