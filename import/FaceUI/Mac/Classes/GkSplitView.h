/* GkSplitView: a split view whose dividers show the kit's "Handle" image. */
#ifndef GK_SPLIT_VIEW_H
#define GK_SPLIT_VIEW_H

#import <AppKit/NSSplitView.h>

@interface GkSplitView : NSSplitView
@end

#endif
