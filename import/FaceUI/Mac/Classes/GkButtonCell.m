#import "GkButtonCell.h"
#import "GkControlSupport.h"
#import "GkFontLib.h"
#import "GkImageLib.h"
#import "GkThemeDefines.h"

#import <AppKit/AppKit.h>

static NSDictionary *unflippedCheckBoxImages = nil;

/* The type a GNUstep button cell was made with, told by its image: GNUstep gives switches the
   image "GSSwitch" and radio buttons "GSRadio". */
static NSInteger GkTypeFromImage(NSButtonCell *cell)
{
  NSString *name = [[cell image] name];

  if ([name isEqualToString: @"GSSwitch"])
    {
      return GkSwitchButtonType;
    }
  if ([name isEqualToString: @"GSRadio"])
    {
      return GkRadioButtonType;
    }
  return GkUnknownButtonType;
}

@implementation GkButtonCell

+ (void) initialize
{
  if (self == [GkButtonCell class] && unflippedCheckBoxImages == nil)
    {
      unflippedCheckBoxImages = [[self unflippedCheckBoxImageDictionary] retain];
    }
}

+ (NSDictionary *) unflippedCheckBoxImageDictionary
{
  NSMutableDictionary *dict = [NSMutableDictionary dictionaryWithCapacity: 8];
  unsigned state, status;

  for (state = 0; state < 2; state++)
    {
      for (status = 0; status < 4; status++)
        {
          NSImage *image = [[GkImages() checkBoxImageWithState: state andStatus: status] copy];

          [image setFlipped: NO];
          [dict setObject: image
                   forKey: [GkStringStateOn[state] stringByAppendingString: GkStringStatus[status]]];
          [image release];
        }
    }
  return dict;
}

- (void) setUp
{
  _hover = NO;
  _iconFlag = NO;
  customIconFlag = NO;
  iconResizable = NO;
  flipped = YES;
}

- (id) init
{
  if ((self = [super init]) != nil)
    {
      _gkButtonType = GkUnknownButtonType;
      [self setUp];
      [self setSize: 0];
    }
  return self;
}

- (id) initTextCell: (NSString *)title
{
  if ((self = [super initTextCell: title]) != nil)
    {
      _gkButtonType = GkUnknownButtonType;
      [self setUp];
      [self setSize: 0];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      _gkButtonType = GkTypeFromImage(self);
      [self setUp];
    }
  return self;
}

- (void) dealloc
{
  [_iconImage release];
  [super dealloc];
}

- (id) copyWithZone: (NSZone *)zone
{
  GkButtonCell *copy = [super copyWithZone: zone];

  [copy->_iconImage retain];
  return copy;
}

- (void) setButtonType: (NSButtonType)type
{
  _gkButtonType = type;
  [super setButtonType: type];
}

- (NSInteger) buttonType
{
  return _gkButtonType;
}

- (BOOL) isSwitchOrRadio
{
  return _gkButtonType == GkSwitchButtonType || _gkButtonType == GkRadioButtonType;
}

- (int) style { return style; }
- (void) setStyle: (int)aStyle { style = aStyle; }
- (int) size { return size; }
- (void) setSize: (int)aSize { size = aSize; }
- (NSImage *) hoverImage { return hoverImage; }
- (void) setHoverImage: (NSImage *)image { hoverImage = image; }
- (BOOL) isFlipped { return flipped; }
- (void) setFlipped: (BOOL)flag { flipped = flag; }
- (BOOL) customIconFlag { return customIconFlag; }
- (void) setCustomIconFlag: (BOOL)flag { customIconFlag = flag; }
- (BOOL) iconResizable { return iconResizable; }
- (void) setIconResizable: (BOOL)flag { iconResizable = flag; }
- (NSImage *) _iconImage { return _iconImage; }
- (NSRect) iconRect { return _imageRect; }

- (void) _setIcon: (NSImage *)icon
{
  [icon retain];
  [_iconImage release];
  _iconImage = icon;
  _iconFlag = YES;
  [[self controlView] setNeedsDisplay: YES];
}

- (void) _removeIcon
{
  if (_iconFlag)
    {
      _iconFlag = NO;
      [_iconImage release];
      _iconImage = nil;
      [[self controlView] setNeedsDisplay: YES];
    }
}

- (unsigned) cellStatus
{
  if (![self isEnabled])
    {
      return 0;
    }
  if ([self isHighlighted])
    {
      return 2;
    }
  return [self isHovered] ? 1 : 3;
}

- (NSDictionary *) titleAttributes
{
  return [GkFonts() fontAttrWithType: GkButtonFlag andTextStatus: [self isEnabled] ? GkTextNormal : GkTextDisabled];
}

- (NSImage *) backgroundImage
{
  unsigned status = [self cellStatus];
  unsigned on = [self state] == NSOnState ? 1 : 0;

  if (_gkButtonType == GkSwitchButtonType)
    {
      if ([self state] == NSMixedState)
        {
          NSImage *mixed = [GkImages() checkBoxMixedImageWithStatus: status];

          if (mixed != nil && !flipped)
            {
              mixed = [[mixed copy] autorelease];
              [mixed setFlipped: NO];
            }
          if (mixed != nil)
            {
              return mixed;
            }
        }
      if (flipped)
        {
          return [GkImages() checkBoxImageWithState: on andStatus: status];
        }
      return [unflippedCheckBoxImages objectForKey:
        [GkStringStateOn[on] stringByAppendingString: GkStringStatus[status]]];
    }
  if (_gkButtonType == GkRadioButtonType)
    {
      return [GkImages() radioButtonImageWithState: on andStatus: status];
    }
  if ([self imagePosition] == NSImageOnly)
    {
      if ([self alternateImage] != nil && [self isHighlighted])
        {
          return [self alternateImage];
        }
      if (hoverImage != nil && [self isHovered])
        {
          return hoverImage;
        }
      return [self image];
    }
  return [GkImages() buttonImageWithStyle: style andSize: size atState: on status: status];
}

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  unsigned status = [self cellStatus];

  [self setControlView: view];
  [self drawImage: [self backgroundImage] withFrame: frame inView: view];
  if (![self isSwitchOrRadio])
    {
      if (_iconFlag && _iconImage != nil)
        {
          NSRect r = [self calculateIconRect: _iconImage position: [self imagePosition] andSizeType: size];

          if (NSWidth(r) > 0 && NSHeight(r) > 0)
            {
              r.origin.x += NSMinX(frame);
              r.origin.y += NSMinY(frame);
              [_iconImage setFlipped: [view isFlipped]];
              if (status == 2)
                {
                  r.origin.y += 1;
                }
              [_iconImage drawInRect: r fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0];
            }
          _imageRect = r;
        }
      if ([self imagePosition] != NSImageOnly)
        {
          if ([[view window] firstResponder] == view)
            {
              NSBezierPath *focus = [NSBezierPath bezierPathWithRect:
                NSOffsetRect(NSInsetRect(frame, 4, 5), 0, -1)];

              [focus setLineWidth: 0.5];
              [[NSColor colorWithCalibratedRed: 0 green: 120 / 255.0 blue: 216 / 255.0 alpha: 1.0] set];
              [focus stroke];
            }
          if ([self isHighlighted])
            {
              NSBezierPath *pressed = [NSBezierPath bezierPathWithRect: NSInsetRect(frame, 1, 1)];

              [pressed setLineWidth: 1];
              [[NSColor colorWithCalibratedRed: 38 / 255.0 green: 82 / 255.0 blue: 128 / 255.0 alpha: 1.0] set];
              [pressed stroke];
            }
        }
    }
  [self drawTitle: [self attributedTitle] withFrame: frame inView: view];
}

- (void) drawImage: (NSImage *)image withFrame: (NSRect)frame inView: (NSView *)view
{
  if (image == nil)
    {
      return;
    }
  if ([self imagePosition] == NSImageOnly && ![self isSwitchOrRadio])
    {
      [super drawImage: image withFrame: frame inView: view];
      return;
    }
  if ([self isSwitchOrRadio])
    {
      NSRect box = NSMakeRect(NSMinX(frame) + 3, NSMinY(frame) + (NSHeight(frame) - 18) / 2, 18, 18);

      [image drawInRect: box fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0];
      return;
    }
  if (size == 0)
    {
      NSSize s = [image size];
      NSRect slice = NSMakeRect((s.width - 2) / 2, 0, 2, s.height);

      [image drawInRect: frame fromRect: slice operation: NSCompositeCopy fraction: 1.0];
      [image drawInRect: NSMakeRect(NSMinX(frame), NSMinY(frame), 3, NSHeight(frame))
               fromRect: NSMakeRect(0, 0, 3, s.height) operation: NSCompositeCopy fraction: 1.0];
      [image drawInRect: NSMakeRect(NSMaxX(frame) - 3, NSMinY(frame), 3, NSHeight(frame))
               fromRect: NSMakeRect(s.width - 3, 0, 3, s.height) operation: NSCompositeCopy fraction: 1.0];
      return;
    }
  [image drawInRect: frame fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
}

- (NSRect) drawTitle: (NSAttributedString *)title withFrame: (NSRect)frame inView: (NSView *)view
{
  NSMutableAttributedString *styled;
  NSPoint point;

  if ([self imagePosition] == NSImageOnly)
    {
      return NSZeroRect;
    }
  if ([title length] == 0)
    {
      return frame;
    }
  styled = [[title mutableCopy] autorelease];
  [styled setAttributes: [self titleAttributes] range: NSMakeRange(0, [styled length])];
  if ([self isSwitchOrRadio])
    {
      NSRect moved = frame;

      moved.origin.x += 24;
      moved.size.width -= 24;
      return [super drawTitle: styled withFrame: moved inView: view];
    }
  point = [self calculateTitlePoint: [styled string] position: [self imagePosition]];
  point.x += NSMinX(frame);
  point.y += NSMinY(frame);
  [styled drawAtPoint: point];
  return frame;
}

/* Title and icon places are computed in the cell's own frame; for a button that is the control
   view's bounds. */
- (NSSize) gkFrameSize
{
  NSView *view = [self controlView];
  NSRect frame = [view isKindOfClass: [NSMatrix class]] ? NSMakeRect(0, 0, [(NSMatrix *)view cellSize].width,
    [(NSMatrix *)view cellSize].height) : [view bounds];

  return frame.size;
}

- (NSPoint) calculateTitlePoint: (NSString *)title position: (NSCellImagePosition)position
{
  NSDictionary *attr = [GkFonts() fontAttrWithType: GkButtonFlag andTextStatus: GkTextNormal];
  NSSize text = [title sizeWithAttributes: attr];
  NSSize bounds = [self gkFrameSize];
  NSPoint p = NSZeroPoint;

  if (position == NSImageOnly)
    {
      return NSZeroPoint;
    }
  if (position == NSImageLeft)
    {
      p.y = (bounds.height - text.height) / 2 - 4;
      p.x = (_iconFlag && _iconImage != nil) ? NSMaxX(_imageRect) + 3 : (bounds.width - text.width) / 2;
    }
  else
    {
      p.x = (bounds.width - text.width) / 2;
      p.y = (bounds.height - text.height) / 2;
      if (!GkPreferredLanguageIsCJK()
          || [title rangeOfCharacterFromSet: [NSCharacterSet uppercaseLetterCharacterSet]].location != NSNotFound
          || [title isEqualToString: @"..."])
        {
          p.y -= 4;
        }
    }
  if ([self cellStatus] == 2)
    {
      p.y += 1;
    }
  return p;
}

- (NSRect) calculateIconRect: (NSImage *)icon position: (NSCellImagePosition)position andSizeType: (int)aSize
{
  NSSize bounds = [self gkFrameSize];
  NSSize available = NSMakeSize(bounds.width - 4, bounds.height - 4);
  NSSize s;
  NSDictionary *attr;
  CGFloat titleWidth;

  (void)aSize;
  if (position != NSImageOnly && position != NSImageLeft)
    {
      return NSZeroRect;
    }
  s = [self adjustIconSize: icon bySize: available];
  if (s.width <= 0 || s.height <= 0)
    {
      return NSZeroRect;   /* nothing to fit, nothing to draw */
    }
  if (position == NSImageOnly)
    {
      return NSMakeRect((available.width - s.width) / 2 + 2, (available.height - s.height) / 2 + 2, s.width, s.height);
    }
  attr = [GkFonts() fontAttrWithType: GkButtonFlag andTextStatus: GkTextNormal];
  titleWidth = [[self title] sizeWithAttributes: attr].width;
  return NSMakeRect((available.width - (s.width + 3 + titleWidth)) / 2 + 2,
                    (available.height - s.height) / 2 + 2, s.width, s.height);
}

/* An icon of zero width or height has no proportion to keep: it answers the zero size. */
- (NSSize) adjustIconSize: (NSImage *)icon bySize: (NSSize)available
{
  NSSize entry = [icon size];
  NSSize s = entry;

  if (entry.width <= 0 || entry.height <= 0)
    {
      return NSZeroSize;
    }
  if (available.width < entry.width)
    {
      s = NSMakeSize(available.width, available.width * entry.height / entry.width);
    }
  if (available.height < entry.height || iconResizable)
    {
      s = NSMakeSize(entry.width * available.height / entry.height, available.height);
    }
  return s;
}

@end
