#import "GkPopUpButtonCell.h"
#import "GkControlSupport.h"
#import "GkFontLib.h"
#import "GkImageLib.h"
#import "GkMenu.h"
#import "GkThemeDefines.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

@implementation GkPopUpButtonCell

- (id) initTextCell: (NSString *)title pullsDown: (BOOL)pullsDown
{
  if ((self = [super initTextCell: title pullsDown: pullsDown]) != nil)
    {
      GkMenu *menu = [[GkMenu alloc] initWithTitle: @""];

      _isHover = NO;
      if ([[self menu] numberOfItems] == 0)
        {
          [self setMenu: menu];
        }
      [menu release];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      _isHover = NO;
    }
  return self;
}

- (void) awakeFromNib
{
}

- (void) setHover: (BOOL)hover
{
  _isHover = hover;
}

- (void) mouseEntered: (NSEvent *)event
{
  (void)event;
  _isHover = YES;
  [GkToolTip showToolTip: [[self controlView] toolTip]];
  [[self controlView] setNeedsDisplay: YES];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  _isHover = NO;
  [GkToolTip hideToolTip];
  [[self controlView] setNeedsDisplay: YES];
}

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  unsigned status = GkHoverStatus(self, _isHover, frame, view);
  NSImage *image = [GkImages() comboBoxImageWithSize: 0 andStatus: status];
  NSMenuItem *item = [self selectedItem];

  [self setControlView: view];
  [image drawInRect: frame fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
  [self drawImage: image inRect: frame inView: view];
  if (item == nil && [self numberOfItems] > 0)
    {
      [self selectItemAtIndex: 0];
      item = [self selectedItem];
    }
  if ([item respondsToSelector: @selector(title)])
    {
      [self drawText: [item title] inRect: frame inView: view];
    }
}

/* Three slices of the shared combo-box image, measured on the image as it is: resizing it would
   change it for every combo box drawn after. The image counts as scaled to the frame's height. */
- (void) drawImage: (NSImage *)image inRect: (NSRect)frame inView: (NSView *)view
{
  NSSize s = [image size];
  CGFloat k = s.height > 0 ? NSHeight(frame) / s.height : 1;
  CGFloat right = s.width - 3;

  (void)view;
  if (s.width < 6 || s.height <= 0)
    {
      return;
    }
  [image drawInRect: frame fromRect: NSMakeRect(5, 0, 1, s.height) operation: NSCompositeCopy fraction: 1.0];
  [image drawInRect: NSMakeRect(NSMinX(frame), NSMinY(frame), 2 * k, NSHeight(frame))
           fromRect: NSMakeRect(0, 0, 2, s.height) operation: NSCompositeCopy fraction: 1.0];
  [image drawInRect: NSMakeRect(NSMaxX(frame) - right * k, NSMinY(frame), right * k, NSHeight(frame))
           fromRect: NSMakeRect(3, 0, right, s.height) operation: NSCompositeCopy fraction: 1.0];
}

- (void) drawText: (NSString *)text inRect: (NSRect)frame inView: (NSView *)view
{
  NSDictionary *attr = [GkFonts() fontAttrWithType: GkPopUpButtonFlag
                                     andTextStatus: [self isEnabled] ? GkTextNormal : GkTextDisabled];
  NSString *shown = [self stringTruncatedToWidth: text toWidth: NSWidth(frame) - NSHeight(frame) - 6
                                  withAttributes: attr];
  NSSize s = [shown sizeWithAttributes: attr];

  (void)view;
  [shown drawAtPoint: NSMakePoint(NSMinX(frame) + 6, NSMinY(frame) + (NSHeight(frame) - s.height) / 2)
      withAttributes: attr];
}

- (NSString *) stringTruncatedToWidth: (NSString *)string toWidth: (CGFloat)width
                       withAttributes: (NSDictionary *)attributes
{
  return GkTruncateString(string, width, attributes);
}

@end
