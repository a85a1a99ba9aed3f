#import "GalleryControls.h"

@implementation GalleryControls

- (id) add: (NSView *)view named: (NSString *)name
{
  if (controls == nil)
    {
      controls = [[NSMutableDictionary alloc] init];
      order = [[NSMutableArray alloc] init];
    }
  [[window contentView] addSubview: view];
  [controls setObject: view forKey: name];
  [order addObject: name];
  [view release];
  return view;
}

- (id) control: (NSString *)name
{
  return [controls objectForKey: name];
}

@end
