/* GkScrollView: a scroll view with kit scrollers (other scrollers are refused), a line border
   and the kit's background. Its class writes "AppleScrollBarVariant" = "Single" once, and
   registers GNUstep's scroller defaults for the kit's look: arrows at both ends, 15 points thick
   with no inset, scrollers at the right. */
#ifndef GK_SCROLL_VIEW_H
#define GK_SCROLL_VIEW_H

#import <AppKit/NSScrollView.h>

@interface GkScrollView : NSScrollView
{
  BOOL _bNeedBackgroundColor;
  BOOL _tiling;
  BOOL _retile;
}
@end

#endif
