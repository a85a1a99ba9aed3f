/* GkRadioButton: a kit button of the radio type. */
#ifndef GK_RADIO_BUTTON_H
#define GK_RADIO_BUTTON_H

#import "GkCheckBox.h"

@interface GkRadioButton : GkCheckBox
@end

#endif
