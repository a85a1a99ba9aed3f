#import "GkThemeDefines.h"

const int GkFontSize = 11;
const int MenuFontSize = 14;
const int FONTCAPACITY = 24;

NSString *const GkControlName[15] = {
  @"Buttons", @"CheckBox", @"Column", @"ComboBox", @"Folda_Open", @"Handle", @"ProgressBar",
  @"ProgressSpin", @"RadioButton", @"ScrollBar", @"SystemButton", @"SpinBox", @"Slider", @"Tab",
  @"Titlebar"};
NSString *const GkStringStatus[4] = {@"disabled", @"hover", @"pressed", @"rest"};
NSString *const GkStringState[2] = {@"unselected_", @"selected_"};
NSString *const GkStringStateOn[2] = {@"off_", @"on_"};
NSString *const GkStringStateOpen[2] = {@"Close", @"Open"};
NSString *const GkStringDirection[2] = {@"Vertical", @"Horizontal"};
NSString *const GkButtonStyleString[4] = {@"Button", @"Button_Toggle", @"Button_Blue", @"Button_Blue_Toggle"};
NSString *const GkButtonSizeString[4] = {@"H26", @"H38", @"H52", @"H26W180"};
NSString *const GkComboBoxSizeStr[2] = {@"H24", @"H26"};
NSString *const GkSpinCtrlSizeStr[2] = {@"H24", @"H26"};
NSString *const GkScrollBarPartsName[2][7] = {
  {@"Base", @"Down", @"HandleBottom", @"HandleCenter", @"HandleEnhancing", @"HandleTop", @"Up"},
  {@"Base", @"Right", @"HandleRight", @"HandleCenter", @"HandleEnhancing", @"HandleLeft", @"Left"}};
NSString *const GkSliderCtrlPartsStr[4] = {@"channel_b", @"channel_m", @"channel_e", @"thumb_"};
NSString *const GkSpinCtrlPartName[2] = {@"up", @"down"};
NSString *const GkTabHeaderViewPartName[5] = {@"center", @"down", @"left", @"right", @"up"};
NSString *const GkSysBtnTypeName[4] = {@"close", @"small", @"fit", @"close_editing"};
NSString *const GkSysBtnStateStr[2] = {@"Inactive", @"Active"};
NSString *const GkTitlBarPartName[3] = {@"left", @"right", @"center"};
NSString *const GkProgressPartName[4] = {@"background", @"normal", @"background_left", @"background_right"};
NSString *const GkProgressSpinPartName[10] = {
  @"spin_1", @"spin_2", @"spin_3", @"spin_4", @"spin_5", @"spin_6", @"spin_7", @"spin_8", @"spin_9", @"spin_10"};
NSString *const GkSplitHandleName[2] = {@"handle_vartical", @"handle_level"};
NSString *const GkTabViewPartsName[3] = {@"tag", @"close", @"button"};
NSString *const GkTabViewButtonPartName[2] = {@"left_", @"right_"};
NSString *const GkTabViewImageName[24] = {
  @"SelNL", @"SelHL", @"SelPL", @"SelDL", @"UnSelNL", @"UnSelHL", @"UnSelPL", @"UnSelDL",
  @"SelNR", @"SelHR", @"SelPR", @"SelDR", @"UnSelNR", @"UnSelHR", @"UnSelPR", @"UnSelDR",
  @"SelNM", @"SelHM", @"SelPM", @"SelDM", @"UnSelNM", @"UnSelHM", @"UnSelPM", @"UnSelDM"};
NSString *const GkImageFileType = @"BMP";
NSString *const GkImageFileType2 = @"bmp";
NSString *const GkImgTypePng = @"png";

NSString *const GkTextStatusName[GK_TEXT_STATUSES] = {
  @"GkTextNormal", @"GkTextSelected", @"GkTextHover", @"GkTextDisabled", @"GkTextFocused",
  @"GkTextReadonly", @"GkTextPressed", @"GkTextUnSelected"};
/* Kind k uses the k-th name whatever it says; kinds 14 and 22 share one key. */
NSString *const GkControlFlagName[GK_CONTROL_KINDS + 1] = {
  @"GkButtonFlag", @"GkTabHeaderViewFlag", @"GkOutlineViewFlag", @"GkHandleFlag",
  @"GkProgressBarFlag", @"GkProgressSpinFlag", @"GkRadioButtonFlag", @"GkScrollBarFlag",
  @"GkSysButtonFlag", @"GkSpinCtrlFlag", @"GkSliderFlag", @"GkTabViewFlag", @"GkTitleBarFlag",
  @"GkPopUpButtonFlag", @"GkPanelFlag", @"GkFrameViewFlag", @"GkMenuFlag", @"GkStatusViewFlag",
  @"GkBoxFlag", @"GkTableViewFlag", @"GkTextFieldFlag", @"GkToolTipFlag", @"GkPanelFlag", nil};
