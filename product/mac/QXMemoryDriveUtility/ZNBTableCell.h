/* A list text cell whose text sits 3 points further right. */
#import "UtilityLook.h"

/* Cut with an ellipsis when too long. */
@interface ZNBTableCell : QXEllipsisCell
@end
