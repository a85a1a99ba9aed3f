/* The drawing of the kit's text field cells (plain and secure). */
#ifndef GK_TEXT_FIELD_DRAWING_H
#define GK_TEXT_FIELD_DRAWING_H

#import <AppKit/NSTextFieldCell.h>

/* Draws cell (a GkTextFieldCell or GkSecureTextFieldCell) in state, focused or not: colours by
   state into the cell, background, border with shadow, the black frame of editable fields, then
   the text. */
void GkDrawTextFieldCell(NSTextFieldCell *cell, int state, BOOL focused, NSRect frame, NSView *view);

#endif
