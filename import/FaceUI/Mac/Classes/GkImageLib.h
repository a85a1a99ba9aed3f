/* GkImageLib: the kit's artwork, loaded from the kit's framework bundle as the "Images" list
   directs, one family (or one size, direction or part of it) at a time, and kept until the
   library goes. Results belong to the cache: a caller that keeps one beyond the current call
   retains it. */
#ifndef GK_IMAGE_LIB_H
#define GK_IMAGE_LIB_H

#import <Foundation/Foundation.h>
#import <AppKit/NSImage.h>

@interface GkImageLib : NSObject
{
  NSMutableDictionary *_imageDict;
  NSDictionary *_imagePathDict;
  NSBundle *_FrameBundle;
}
- (NSDictionary *) buttonImageWithStyle: (unsigned)style andSize: (unsigned)size;
- (NSImage *) buttonImageWithStyle: (unsigned)style andSize: (unsigned)size
                           atState: (unsigned)state status: (unsigned)status;
- (NSImage *) checkBoxImageWithState: (unsigned)state andStatus: (unsigned)status;
/* The check box's mixed look ("mixed_" and the status name in its folder); nil where the
   artwork has none. */
- (NSImage *) checkBoxMixedImageWithStatus: (unsigned)status;
- (NSImage *) radioButtonImageWithState: (unsigned)state andStatus: (unsigned)status;
- (NSDictionary *) switchButtonImages: (unsigned)kind;
- (NSDictionary *) scrollBarImageWithDirection: (unsigned)direction;
/* nil where the family's file was missing (scroll-bar parts are skipped, not fatal). */
- (NSImage *) scrollBarImageWithDirection: (unsigned)direction andParts: (unsigned)part
                                 atStatus: (unsigned)status;
- (NSDictionary *) sliderImageWithDirection: (unsigned)direction;
- (NSImage *) sliderImageWithDirection: (unsigned)direction sliderPart: (unsigned)part
                              atStatus: (unsigned)status;
- (NSDictionary *) comboBoxImageWithSize: (unsigned)size;
- (NSImage *) comboBoxImageWithSize: (unsigned)size andStatus: (unsigned)status;
- (NSDictionary *) spinCtrlImageWithSize: (unsigned)size;
- (NSImage *) spinCtrlImageWithSize: (unsigned)size atPart: (unsigned)part status: (unsigned)status;
- (NSImage *) titlebarImageWithPart: (unsigned)part andState: (unsigned)state;
- (NSImage *) sysButtonImageWithType: (unsigned)type status: (unsigned)status;
- (NSImage *) tabHeaderView: (unsigned)part;
- (NSDictionary *) tabViewImageWithPart: (unsigned)part;
- (NSImage *) tabViewImageWith: (unsigned)image andParts: (unsigned)side;
- (NSImage *) tabViewButtonImageWithPart: (unsigned)part andStatus: (unsigned)status;
- (NSImage *) tabViewCloseImageWithStatus: (unsigned)status;
- (NSImage *) foldaImageWithState: (unsigned)state andStatus: (unsigned)status;
- (NSImage *) progressImage: (unsigned)part;
- (NSImage *) progressSpinImage: (unsigned)frame;
- (NSImage *) splitViewImageWithParts: (unsigned)part;
- (NSImage *) menuBackgroundImage;
- (void) writeLog: (NSString *)message;
@end

#endif
