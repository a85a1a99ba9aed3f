/* GkCheckBox: a kit button of the switch type, sized to its title. */
#ifndef GK_CHECK_BOX_H
#define GK_CHECK_BOX_H

#import "GkButton.h"

@interface GkCheckBox : GkButton
@end

#endif
