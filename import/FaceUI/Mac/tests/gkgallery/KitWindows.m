#import "KitWindows.h"

id GalleryKitWindow(Class cls, NSString *title, NSUInteger mask, CGFloat x, CGFloat y, CGFloat w, CGFloat h)
{
  CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);
  CGFloat frameH = (mask & NSTitledWindowMask) ? h + 26 : h;
  GkCustomWindow *window = [[cls alloc] initWithContentRect: NSMakeRect(x, screenHeight - y - frameH, w, h)
                                                  styleMask: mask backing: NSBackingStoreBuffered defer: NO];

  [window setTitle: title];
  [window setReleasedWhenClosed: NO];
  [window setAcceptsMouseMovedEvents: YES];
  return window;
}

void GalleryPrintKitWindow(NSString *name, GkCustomWindow *window)
{
  GkFrameView *f = [window frameView];
  NSView *content = [window contentView];

  NSUInteger order = [[NSApp orderedWindows] indexOfObjectIdenticalTo: window];

  GalleryPrint(@"window %@ key=%d order=%ld visible=%d mini=%d level=%ld active=%d content=%@ title=%@ frame=%@", name,
               (int)[window isKeyWindow], order == NSNotFound ? -1L : (long)order, (int)[window isVisible], (int)[window isMiniaturized], (long)[window level],
               (int)[f isActive], [content window] ? GalleryScreenRect(content, [content bounds]) : @"0 0 0 0",
               GalleryScreenRect(f, [f titleRect]), GalleryScreenRect(f, [f bounds]));
}

GkCustomWindow *GalleryNamedWindow(NSDictionary *windows, NSArray *words, NSUInteger index)
{
  return [words count] > index ? [windows objectForKey: [words objectAtIndex: index]] : nil;
}
