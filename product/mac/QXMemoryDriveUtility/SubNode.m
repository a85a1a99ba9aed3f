#import "SubNode.h"

@implementation SubNode

- (id) initWithDrive: (Node *)drive
{
  if ((self = [super init]))
    {
      m_drive = drive;
    }
  return self;
}

- (Node *) drive { return m_drive; }
- (BOOL) isMedia { return YES; }
- (NSArray *) media { return nil; }
- (id) info { return self; }

- (int) bMountState { return [m_drive bMountState]; }
- (NSString *) mediaDetail { return [m_drive mediaDetail]; }
- (NSString *) mediaCourt { return [m_drive mediaCourt]; }
- (NSString *) mediaUpdateVersion { return [m_drive mediaUpdateVersion]; }
- (NSString *) mediaCurrentVersion { return [m_drive mediaCurrentVersion]; }
- (NSString *) mediaSerialNumber { return [m_drive mediaSerialNumber]; }
- (NSString *) mediaImageName { return [m_drive mediaImageName]; }
- (NSString *) freeSpace { return [m_drive freeSpace]; }
- (NSString *) szOldAlarmCode { return [m_drive szOldAlarmCode]; }
- (NSString *) totalNumberOfFile { return [m_drive totalNumberOfFile]; }
- (NSString *) writeSituation { return [m_drive writeSituation]; }
- (NSString *) mountState { return [m_drive mountState]; }
- (NSString *) mediaCapacity { return [m_drive mediaCapacity]; }
- (NSString *) volumeName { return [m_drive volumeName]; }
- (BOOL) isNeedSalvage { return [m_drive isNeedSalvage]; }
- (NSString *) lockCounter { return [m_drive lockCounter]; }
- (BOOL) isWP { return [m_drive isWp]; }
- (NSString *) driveBsdName { return [m_drive m_driveBsdName]; }

@end
