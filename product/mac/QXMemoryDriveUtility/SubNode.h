/* The card row under a drive row: its card fields are the drive row's. */
#import "Node.h"

@interface SubNode : Node
{
  Node *m_drive; /* not retained */
}
- (id) initWithDrive: (Node *)drive;
- (Node *) drive;
- (BOOL) isWP;
- (NSString *) driveBsdName;
@end
