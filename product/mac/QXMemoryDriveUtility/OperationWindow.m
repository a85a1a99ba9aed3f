#import "OperationWindow.h"
#import "UtilityLook.h"

#import "GlintKit.h"

GkCustomWindow *QXOperationWindow(NSString *title, NSSize size)
{
  GkCustomWindow *window = [[GkCustomWindow alloc] initWithContentRect: NSMakeRect(0, 0, size.width, size.height)
                                                             styleMask: NSTitledWindowMask
                                                               backing: NSBackingStoreBuffered
                                                                 defer: YES];
  [window setTitle: title ? title : @""];
  [window setReleasedWhenClosed: NO];
  [window setIcon: QXApplicationIcon()];
  GkOuterFrameView *body = [[[GkOuterFrameView alloc] initWithFrame: NSMakeRect(0, 0, size.width, size.height)]
                             autorelease];
  GkPaneView *pane = [[[GkPaneView alloc] initWithFrame: NSMakeRect(8, 8, size.width - 16, size.height - 16)]
                       autorelease];
  [pane setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
  [body addSubview: pane];
  [window setContentView: body];
  return window;
}

NSTextField *QXOperationText(NSView *parent, NSRect frame, NSString *text)
{
  NSTextField *field = [[[NSTextField alloc] initWithFrame: frame] autorelease];
  [field setEditable: NO];
  [field setSelectable: NO];
  [field setBordered: NO];
  [field setBezeled: NO];
  [field setDrawsBackground: NO];
  [field setFont: QXAlertFont(12)];
  [field setTextColor: QXTextColor()];
  [field setStringValue: text ? text : @""];
  [parent addSubview: field];
  return field;
}

NSButton *QXOperationButton(NSView *parent, NSRect frame, NSString *title, id target, SEL action)
{
  GkButton *button = [[[GkButton alloc] initWithFrame: frame] autorelease];
  [button setTitle: title ? title : @""];
  [button setTarget: target];
  [button setAction: action];
  [parent addSubview: button];
  return button;
}

void QXWakeModalLoop(void)
{
  NSEvent *event = [NSEvent otherEventWithType: NSApplicationDefined location: NSZeroPoint modifierFlags: 0
                                     timestamp: 0 windowNumber: 0 context: nil subtype: 0 data1: 0 data2: 0];
  [NSApp postEvent: event atStart: NO];
}

NSArray *QXOperationModes(void)
{
  return [NSArray arrayWithObjects: NSDefaultRunLoopMode, NSModalPanelRunLoopMode, nil];
}

NSTimer *QXOperationTimer(NSTimeInterval interval, id target, SEL action)
{
  NSTimer *timer = [NSTimer timerWithTimeInterval: interval target: target selector: action userInfo: nil
                                          repeats: YES];
  NSArray *modes = QXOperationModes();
  for (NSUInteger i = 0; i < [modes count]; ++i)
    [[NSRunLoop mainRunLoop] addTimer: timer forMode: [modes objectAtIndex: i]];
  return timer;
}

int QXShowNextSpinFrame(NSImageView *view, int frame)
{
  frame = frame % 8 + 1;
  [view setImage: [NSImage imageNamed: [NSString stringWithFormat: @"spin_%d.png", frame]]];
  return frame;
}

GkTextField *QXOperationValue(NSView *parent, NSRect frame)
{
  GkTextField *field = [[[GkTextField alloc] initWithFrame: frame] autorelease];
  [field setEditable: NO];
  [field setSelectable: NO];
  [field setBordered: NO];
  [field setDrawsBackground: NO];
  [field setTextColor: QXTextColor()];
  [parent addSubview: field];
  return field;
}
