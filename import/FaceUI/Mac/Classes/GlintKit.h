/* GlintKit: the control kit's public headers. */
#import "GkThemeDefines.h"
#import "GkThemeManager.h"
#import "GkColorLib.h"
#import "GkFontLib.h"
#import "GkImageLib.h"
#import "GkToolTip.h"
#import "GkToolTipField.h"
#import "GkToolTipFieldCell.h"
#import "NSString+GkAdditions.h"
#import "NSColor+GkAdditions.h"
#import "NSImage+ExtensionForGlintKit.h"
#ifdef __cplusplus
#import "NSString+wstring_additions.h"
#endif
