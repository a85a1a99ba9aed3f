#import "Node.h"
#import "SubNode.h"

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

@implementation Node

@synthesize modelName = m_modelName;
@synthesize driverSerialNumber = m_driverSerialNumber;
@synthesize driverCurrentVersion = m_driverCurrentVersion;
@synthesize driverUpdateVersion = m_driverUpdateVersion;
@synthesize driverCourt = m_driverCourt;
@synthesize driverDetail = m_driverDetail;
@synthesize m_batteryTime;
@synthesize lockCounter;
@synthesize dipSw;
@synthesize szOldAlarmCode;
@synthesize driveLocked = m_driveLocked;
@synthesize m_HaveMedia;
@synthesize m_driveBsdName;
@synthesize volumeName = m_volumeName;
@synthesize mediaCapacity = m_mediaCapacity;
@synthesize mountState = m_mountState;
@synthesize bMountState = m_bMountState;
@synthesize writeSituation = m_writeSituation;
@synthesize isWp;
@synthesize isNeedSalvage;
@synthesize totalNumberOfFile = m_totalNumberOfFile;
@synthesize freeSpace = m_freeSpace;
@synthesize mediaSerialNumber = m_mediaSerialNumber;
@synthesize mediaCurrentVersion = m_mediaCurrentVersion;
@synthesize mediaUpdateVersion = m_mediaUpdateVersion;
@synthesize mediaCourt = m_mediaCourt;
@synthesize mediaDetail = m_mediaDetail;
@synthesize devicePath = m_devicePath;
@synthesize mediaImageName = m_mediaImageName;

- (void) dealloc
{
  [m_modelName release];
  [m_driverSerialNumber release];
  [m_driverCurrentVersion release];
  [m_driverUpdateVersion release];
  [m_driverCourt release];
  [m_driverDetail release];
  [m_batteryTime release];
  [lockCounter release];
  [dipSw release];
  [szOldAlarmCode release];
  [m_driveBsdName release];
  [m_volumeName release];
  [m_mediaCapacity release];
  [m_mountState release];
  [m_writeSituation release];
  [m_totalNumberOfFile release];
  [m_freeSpace release];
  [m_mediaSerialNumber release];
  [m_mediaCurrentVersion release];
  [m_mediaUpdateVersion release];
  [m_mediaCourt release];
  [m_mediaDetail release];
  [m_devicePath release];
  [m_mediaImageName release];
  [super dealloc];
}

- (id) info
{
  return self;
}

- (BOOL) isMedia
{
  return NO;
}

- (NSArray *) media
{
  if (!m_HaveMedia)
    {
      return nil;
    }
  SubNode *card = [[[SubNode alloc] initWithDrive: self] autorelease];
  return [NSArray arrayWithObject: card];
}

@end
