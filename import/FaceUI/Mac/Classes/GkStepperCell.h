/* GkStepperCell: a stepper cell with the kit's arrow frames (vertical or horizontal halves) and
   its own tracking with autorepeat. */
#ifndef GK_STEPPER_CELL_H
#define GK_STEPPER_CELL_H

#import <AppKit/NSStepperCell.h>

@interface GkStepperCell : NSStepperCell
- (NSRect) _upArrowFrameForFrame: (NSRect)frame;
- (NSRect) _downArrowFrameForFrame: (NSRect)frame;
- (void) _incrementAndConstrainBy: (double)delta;
@end

#endif
