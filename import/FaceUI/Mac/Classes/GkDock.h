/* Window docking: kit windows that snap to one another and to the screens' edges while dragged,
   and drag along the edges of the windows that touch a window being resized. Works only while a
   manager exists (allocDefaultManager). Sides: 1 left, 2 bottom, 4 top, 8 right; 15 a move, 10 a
   resize from the bottom-right grip. */
#ifndef GK_DOCK_H
#define GK_DOCK_H

#import <AppKit/AppKit.h>

#import "GkCustomWindow.h"
#import "GkFrameView.h"

enum { GkDockLeft = 1, GkDockBottom = 2, GkDockTop = 4, GkDockRight = 8, GkDockMove = 15, GkDockResize = 10 };

#ifdef __cplusplus
extern "C" {
#endif
/* Whether the rectangles touch or overlap within tolerance on both axes. */
BOOL IsIntersectRect(NSRect rect1, NSRect rect2, float tolerance);
/* The nearest edges within range of source's moving sides to target's (source minus target);
   answers the source sides matched, *targetSide the target's. Lengths stay range + 1 when none. */
unsigned GkDockEdgeLengths(CGFloat range, NSRect source, NSRect target, unsigned sides, CGFloat *yLength,
                           CGFloat *xLength, unsigned *targetSide);
/* The proposed frame snapped to the targets (excluded[i]: source sides left out against
   target i; NULL for none) and the screens' visible frames; unchanged when snap is NO, nothing
   lies within 10 points or the result would leave every screen. */
NSRect GkDockSnapFrame(NSRect proposed, unsigned sides, NSArray *targets, const unsigned *excluded,
                       NSArray *screens, BOOL snap);
/* frame with its sides moved by vector (x for left and right, y for bottom and top). */
NSRect GkDockMakeRect(NSRect frame, NSSize vector, unsigned sides);
/* vector limited so that moving frame's sides keeps its size within min and max. */
NSSize GkDockLimitedVector(NSRect frame, NSSize vector, NSSize max, NSSize min, unsigned sides);
#ifdef __cplusplus
}
#endif

@class GkDockCustomWindow;

@interface GkDockItem : NSObject
{
  GkDockCustomWindow *m_Target;
  unsigned m_eSrcSide, m_eTgtSide;
}
- (id) initWithTarget: (GkDockCustomWindow *)target sourceSide: (unsigned)src targetSide: (unsigned)tgt;
- (void) appendSide: (unsigned)src targetSide: (unsigned)tgt;
- (GkDockCustomWindow *) target;
- (unsigned) sourceSide;
- (unsigned) targetSide;
@end

@interface GkDockManager : NSObject
{
  NSMutableArray *m_arrayDockItem;
  NSMutableArray *m_arrayResizeItem;
  BOOL m_currentSnapMode, m_tempSnapMode;
}
+ (GkDockManager *) allocDefaultManager;
+ (GkDockManager *) defaultManager;
+ (void) releaseDefaultManager;
- (void) addDockItem: (GkDockCustomWindow *)window;
- (void) removeDockItem: (GkDockCustomWindow *)window;
- (NSArray *) dockWindows;
- (NSArray *) resizeItems;
- (void) setCurrentSnapMode: (BOOL)mode;
- (BOOL) currentSnapMode;
- (void) setTempSnapMode: (BOOL)mode;
- (BOOL) tempSnapMode;
- (BOOL) isSnapping;
- (BOOL) windowWillChangeLayout: (GkDockCustomWindow *)window newFrame: (NSRect)frame targetSide: (unsigned)side;
- (void) windowDoChangeLayout: (GkDockCustomWindow *)window newFrame: (NSRect)frame targetSide: (unsigned)side;
- (void) windowDidChangeLayout: (GkDockCustomWindow *)window;
- (void) layoutWindow: (GkDockCustomWindow *)window frame: (NSRect)frame layoutSide: (unsigned)side;
@end

@interface GkDockFrameView : GkFrameView
{
  id delegate;
  BOOL m_dragged;
}
- (void) setDelegate: (id)aDelegate;
- (id) delegate;
@end

@interface GkDockCustomWindow : GkCustomWindow
- (void) preClose;
- (BOOL) frameViewWillChangeLayout: (GkDockFrameView *)view frame: (NSRect)frame targetSide: (unsigned)side;
- (void) frameView: (GkDockFrameView *)view layoutTo: (NSRect)frame targetSide: (unsigned)side;
- (void) frameViewDidChangeLayout: (GkDockFrameView *)view;
@end

#endif
