/* The kit's shared vocabulary: control kinds, control and text statuses, the image name tables
   and the exported style constants. */
#ifndef GK_THEME_DEFINES_H
#define GK_THEME_DEFINES_H

#import <Foundation/Foundation.h>

/* Control kinds, shared by the font and image libraries. */
enum {
  GkButtonFlag = 0,
  GkCheckBoxFlag = 1,
  GkColumnFlag = 2,
  GkComboBoxFlag = 3,
  GkOutlineViewFlag = 4,
  GkHandleFlag = 5,
  GkProgressBarFlag = 6,
  GkProgressSpinFlag = 7,
  GkRadioButtonFlag = 8,
  GkScrollBarFlag = 9,
  GkSysButtonFlag = 10,
  GkSpinCtrlFlag = 11,
  GkSliderFlag = 12,
  GkTabViewFlag = 13,
  GkTitleBarFlag = 14,
  GkPopUpButtonFlag = 15,
  GkFrameViewFlag = 17,
  GkMenuFlag = 18
};

/* Control status: the index into GkStringStatus every control draws by. */
enum {
  GkStatusDisabled = 0,
  GkStatusHover = 1,
  GkStatusPressed = 2,
  GkStatusRest = 3
};

/* Text statuses of the font library. */
enum {
  GkTextNormal = 0,
  GkTextSelected = 1,
  GkTextHover = 2,
  GkTextDisabled = 3,
  GkTextFocused = 4,
  GkTextReadonly = 5,
  GkTextPressed = 6,
  GkTextUnSelected = 7
};

#define GK_CONTROL_KINDS 23   /* the font library's kinds 0..22 */
#define GK_TEXT_STATUSES 8

extern const int GkFontSize;      /* 11 */
extern const int MenuFontSize;    /* 14 */
extern const int FONTCAPACITY;    /* 24 */

extern NSString *const GkControlName[15];
extern NSString *const GkStringStatus[4];
extern NSString *const GkStringState[2];
extern NSString *const GkStringStateOn[2];
extern NSString *const GkStringStateOpen[2];
extern NSString *const GkStringDirection[2];
extern NSString *const GkButtonStyleString[4];
extern NSString *const GkButtonSizeString[4];
extern NSString *const GkComboBoxSizeStr[2];
extern NSString *const GkSpinCtrlSizeStr[2];
extern NSString *const GkScrollBarPartsName[2][7];
extern NSString *const GkSliderCtrlPartsStr[4];
extern NSString *const GkSpinCtrlPartName[2];
extern NSString *const GkTabHeaderViewPartName[5];
extern NSString *const GkSysBtnTypeName[4];
extern NSString *const GkSysBtnStateStr[2];
extern NSString *const GkTitlBarPartName[3];
extern NSString *const GkProgressPartName[4];
extern NSString *const GkProgressSpinPartName[10];
extern NSString *const GkSplitHandleName[2];
extern NSString *const GkTabViewPartsName[3];
extern NSString *const GkTabViewButtonPartName[2];
extern NSString *const GkTabViewImageName[24];
extern NSString *const GkImageFileType;    /* "BMP" */
extern NSString *const GkImageFileType2;   /* "bmp" */
extern NSString *const GkImgTypePng;       /* "png" */

extern NSString *const GkTextStatusName[GK_TEXT_STATUSES];
extern NSString *const GkControlFlagName[GK_CONTROL_KINDS + 1];

/* The count of a name table, for bounds checks. */
#define GK_COUNT(table) (sizeof(table) / sizeof((table)[0]))

#endif
