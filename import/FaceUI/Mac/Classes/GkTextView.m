#import "GkTextView.h"
#import "GkEventWake.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkTextFieldCell.h"

#import <AppKit/AppKit.h>

@implementation GkTextView

- (void) gkObserve
{
  if (!_gkObserving)
    {
      _gkObserving = YES;
      [[NSNotificationCenter defaultCenter] addObserver: self selector: @selector(changeTextViewStatus:)
                                                   name: GkTextViewChangeNotification object: nil];
    }
}

- (void) gkSetUp
{
  m_bMouseHover = NO;
  [self Gk_setTextColor: [GkColors() EditText]];
  [super setTextColor: [GkColors() EditText]];
  [self gkObserve];
}

- (id) initWithFrame: (NSRect)frame textContainer: (NSTextContainer *)container
{
  if ((self = [super initWithFrame: frame textContainer: container]) != nil)
    {
      [self gkSetUp];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      [self gkSetUp];
    }
  return self;
}

- (void) awakeFromNib
{
  [self gkObserve];
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  GkUntrack(self, &m_TrackingArea);
  [m_backgroundcolor release];
  [m_textcolor release];
  [m_bordercolor release];
  [m_shadowcolor release];
  [super dealloc];
}

- (BOOL) mouseHover { return m_bMouseHover; }
- (void) setMouseHover: (BOOL)hover { m_bMouseHover = hover; }
- (BOOL) keyDownFlag { return keyDownFlag; }
- (NSColor *) Gk_backgroundColor { return m_backgroundcolor; }
- (NSColor *) Gk_textColor { return m_textcolor; }
- (NSColor *) Gk_borderColor { return m_bordercolor; }
- (NSColor *) Gk_shadowColor { return m_shadowcolor; }
- (void) Gk_setBackgroundColor: (NSColor *)c { if (c != m_backgroundcolor) { [m_backgroundcolor release]; m_backgroundcolor = [c retain]; } }
- (void) Gk_setTextColor: (NSColor *)c { if (c != m_textcolor) { [m_textcolor release]; m_textcolor = [c retain]; } }
- (void) Gk_setBorderColor: (NSColor *)c { if (c != m_bordercolor) { [m_bordercolor release]; m_bordercolor = [c retain]; } }
- (void) Gk_setShadowColor: (NSColor *)c { if (c != m_shadowcolor) { [m_shadowcolor release]; m_shadowcolor = [c retain]; } }

- (void) changeTextViewStatus: (NSNotification *)notification
{
  (void)notification;
  keyDownFlag = NO;
}

- (BOOL) becomeFirstResponder
{
  keyDownFlag = YES;
  GkPostFocusNotifications(GkTextFieldChangeNotification, nil, nil);
  [self setNeedsDisplay: YES];
  return [super becomeFirstResponder];
}

- (BOOL) resignFirstResponder
{
  [self setSelectedRange: NSMakeRange(0, 0)];
  keyDownFlag = NO;
  [self setNeedsDisplay: YES];
  return [super resignFirstResponder];
}

- (void) mouseDown: (NSEvent *)event
{
  keyDownFlag = YES;
  GkPostFocusNotifications(GkTextFieldChangeNotification, nil, nil);
  /* GNUstep tracks the click until its mouse-up, which a quick click may have had read ahead. */
  GkEnsureMouseUp(event);
  [super mouseDown: event];
  [self setNeedsDisplay: YES];
}

- (void) applyTextColour: (NSColor *)colour
{
  [self Gk_setTextColor: colour];
  if (![[self textColor] isEqual: colour])
    {
      [super setTextColor: colour];
    }
}

- (void) mouseEntered: (NSEvent *)event
{
  (void)event;
  m_bMouseHover = YES;
  if ([self isEditable])
    {
      [self applyTextColour: [GkColors() EditTextHover]];
    }
  [self setNeedsDisplay: YES];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  m_bMouseHover = NO;
  if ([self isEditable])
    {
      [self applyTextColour: [GkColors() EditText]];
    }
  [self setNeedsDisplay: YES];
}

- (void) setEditable: (BOOL)flag
{
  if (!flag)
    {
      [self applyTextColour: [GkColors() EditTextDisable]];
    }
  else
    {
      [self applyTextColour: m_bMouseHover ? [GkColors() EditTextHover] : [GkColors() EditText]];
    }
  [super setEditable: flag];
}

- (void) updateTrackingAreas
{
  GkRetrack(self, &m_TrackingArea, [self bounds], self);
}

- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  [self updateTrackingAreas];
}

- (void) setFrameSize: (NSSize)size
{
  [super setFrameSize: size];
  [self updateTrackingAreas];
}

- (void) drawRect: (NSRect)rect
{
  GkColorLib *c = GkColors();

  if (![self isEditable])
    {
      currentState = GkFieldReadOnly;
      [self Gk_setBackgroundColor: [c EditBackgroundDisable]];
      [self Gk_setTextColor: [c EditTextDisable]];
    }
  else if (keyDownFlag)
    {
      [self Gk_setBackgroundColor: [c EditBackgroundFocused]];
      [self Gk_setTextColor: [c EditTextFocused]];
      [self Gk_setShadowColor: [c EditShadow]];
    }
  else if (m_bMouseHover)
    {
      currentState = GkFieldHover;
      [self Gk_setBackgroundColor: [c EditBackgroundHover]];
      [self Gk_setShadowColor: [c EditLightShadow]];
      [self Gk_setTextColor: [c EditTextHover]];
    }
  else
    {
      currentState = GkFieldNormal;
      [self Gk_setBackgroundColor: [c EditBackground]];
      [self Gk_setShadowColor: [c EditShadow]];
      [self Gk_setTextColor: [c EditText]];
    }
  [self Gk_setBorderColor: [c EditEdge]];
  if (![[self backgroundColor] isEqual: m_backgroundcolor])
    {
      [self setBackgroundColor: m_backgroundcolor];
    }
  if (![[self textColor] isEqual: m_textcolor])
    {
      [super setTextColor: m_textcolor];
    }
  [super drawRect: rect];
}

@end
