#import "GkBaseButtonCell.h"
#import "GkControlSupport.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

static void GkTakeImages(NSImage **list, NSArray *images)
{
  unsigned i;

  for (i = 0; i < 4; i++)
    {
      NSImage *image = i < [images count] ? [images objectAtIndex: i] : nil;

      [image retain];
      [list[i] release];
      list[i] = image;
    }
}

@implementation GkBaseButtonCell

- (id) init
{
  if ((self = [super init]) != nil)
    {
      _sAlternateFlag = NO;
      _isHover = NO;
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      _sAlternateFlag = NO;
      _isHover = NO;
    }
  return self;
}

- (void) dealloc
{
  GkTakeImages(_imageList, nil);
  GkTakeImages(_alternateImageList, nil);
  [super dealloc];
}

- (id) copyWithZone: (NSZone *)zone
{
  GkBaseButtonCell *copy = [super copyWithZone: zone];
  unsigned i;

  for (i = 0; i < 4; i++)
    {
      [copy->_imageList[i] retain];
      [copy->_alternateImageList[i] retain];
    }
  return copy;
}

- (void) setImageList: (NSArray *)images
{
  GkTakeImages(_imageList, images);
}

- (void) setAlternateImageList: (NSArray *)images
{
  GkTakeImages(_alternateImageList, images);
  _sAlternateFlag = YES;
}

- (BOOL) isHovered
{
  return _isHover;
}

- (void) setHover: (BOOL)hover
{
  if (hover != _isHover)
    {
      _isHover = hover;
      [[self controlView] setNeedsDisplay: YES];
    }
}

- (void) mouseEntered: (NSEvent *)event
{
  (void)event;
  _isHover = YES;
  [[self controlView] setNeedsDisplay: YES];
  [GkToolTip showToolTip: [[self controlView] toolTip]];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  _isHover = NO;
  [[self controlView] setNeedsDisplay: YES];
  [GkToolTip hideToolTip];
}

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  unsigned status = GkHoverStatus(self, _isHover, frame, view);
  NSImage **list = (_sAlternateFlag && [self state] != NSOnState) ? _alternateImageList : _imageList;

  [self setControlView: view];
  [list[status] drawInRect: frame fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
}

@end
