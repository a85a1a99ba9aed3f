#import "GkMenu.h"

@implementation GkMenu
@end
