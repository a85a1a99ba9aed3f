#import "ZNBDialogRunModal.h"

NSRect ZNBDialogPlacement(NSRect dialog, NSRect main, NSRect visible)
{
  dialog.origin.x = NSMinX(main) + NSWidth(main) / 2 - NSWidth(dialog) / 2;
  dialog.origin.y = NSMinY(main) + NSHeight(main) / 2 - NSHeight(dialog) / 2;
  if (!NSContainsRect(visible, dialog))
    {
      if (NSMinY(dialog) < NSMinY(visible))
        dialog.origin.y += NSMinY(visible) - NSMinY(dialog);
      else if (NSMaxY(dialog) > NSMaxY(visible))
        dialog.origin.y -= NSMaxY(dialog) - NSMaxY(visible);
      if (NSMaxX(dialog) > NSMaxX(visible))
        dialog.origin.x -= NSMaxX(dialog) - NSMaxX(visible);
      else if (NSMinX(dialog) < NSMinX(visible))
        dialog.origin.x += NSMinX(visible) - NSMinX(dialog);
    }
  return dialog;
}

NSInteger znbDialogRunModal(NSWindow *window)
{
  id delegate = [NSApp delegate];
  NSWindow *main = [delegate respondsToSelector: @selector(window)] ? [delegate window] : nil;
  NSScreen *screen = [main screen] ? [main screen] : [NSScreen mainScreen];
  NSRect visible = [screen visibleFrame];
  /* Without a main window the dialog is centred on the screen. */
  NSRect over = main ? [main frame] : visible;
  [window setFrame: ZNBDialogPlacement([window frame], over, visible) display: NO];
  [window makeKeyAndOrderFront: nil];
  [window setLevel: NSFloatingWindowLevel];
  return [NSApp runModalForWindow: window];
}
