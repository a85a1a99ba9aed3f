/* One drive row of the device list, with the fields of the card it holds. */
#import <Foundation/Foundation.h>

/* Holds a drive's state and that of the card in it side by side, so one row describes both. The
   media method makes a new card row at each call, which is why the device model keeps the one it
   got for a listing. That card row takes its card fields from this object without retaining it, so
   the drive row must outlive it. */
@interface Node : NSObject
{
  NSString *m_modelName;
  NSString *m_driverSerialNumber;
  NSString *m_driverCurrentVersion;
  NSString *m_driverUpdateVersion;
  NSString *m_driverCourt;
  NSString *m_driverDetail;
  NSString *m_batteryTime;
  NSString *lockCounter;
  NSString *dipSw;
  NSString *szOldAlarmCode;
  BOOL m_driveLocked;
  BOOL m_HaveMedia;
  NSString *m_driveBsdName;
  NSString *m_volumeName;
  NSString *m_mediaCapacity;
  NSString *m_mountState;
  int m_bMountState;
  NSString *m_writeSituation;
  BOOL isWp;
  BOOL isNeedSalvage;
  NSString *m_totalNumberOfFile;
  NSString *m_freeSpace;
  NSString *m_mediaSerialNumber;
  NSString *m_mediaCurrentVersion;
  NSString *m_mediaUpdateVersion;
  NSString *m_mediaCourt;
  NSString *m_mediaDetail;
  NSString *m_devicePath;
  NSString *m_mediaImageName;
}
/* A retained string is the caller's own object: a mutable one changed later would change the row
   too. */
@property (nonatomic, retain) NSString *modelName;
@property (nonatomic, retain) NSString *driverSerialNumber;
@property (nonatomic, retain) NSString *driverCurrentVersion;
@property (nonatomic, retain) NSString *driverUpdateVersion;
@property (nonatomic, retain) NSString *driverCourt;
@property (nonatomic, retain) NSString *driverDetail;
/* Copied, unlike the retained strings above, so later changes to a mutable original do not reach
   the row. */
@property (copy) NSString *m_batteryTime;
@property (copy) NSString *lockCounter;
@property (copy) NSString *dipSw;
@property (copy) NSString *szOldAlarmCode;
@property (nonatomic) BOOL driveLocked;
@property (nonatomic) BOOL m_HaveMedia;
/* An unlock or salvage copies this name on the main thread when it starts, and its worker reads
   only that copy. */
@property (copy) NSString *m_driveBsdName;
@property (nonatomic, retain) NSString *volumeName;
@property (nonatomic, retain) NSString *mediaCapacity;
@property (nonatomic, retain) NSString *mountState;
@property (nonatomic) int bMountState;
@property (nonatomic, retain) NSString *writeSituation;
/* Selectors are case-sensitive: this is a different message from the card row's isWP. */
@property (nonatomic) BOOL isWp;
@property (nonatomic) BOOL isNeedSalvage;
@property (nonatomic, retain) NSString *totalNumberOfFile;
@property (nonatomic, retain) NSString *freeSpace;
@property (nonatomic, retain) NSString *mediaSerialNumber;
@property (nonatomic, retain) NSString *mediaCurrentVersion;
@property (nonatomic, retain) NSString *mediaUpdateVersion;
@property (nonatomic, retain) NSString *mediaCourt;
@property (nonatomic, retain) NSString *mediaDetail;
@property (nonatomic, retain) NSString *devicePath;
@property (nonatomic, retain) NSString *mediaImageName;

- (id) info;
- (BOOL) isMedia;
/* One new card row when this drive row holds a card, else nil. */
- (NSArray *) media;
@end
