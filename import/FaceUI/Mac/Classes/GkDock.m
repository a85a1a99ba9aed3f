#import "GkDock.h"

#include <math.h>

static GkDockManager *g_DefaultDockManager;

/* Side tables run left, bottom, right, top; each side's opposite lies two places on. */
static const unsigned kSides[4] = {GkDockLeft, GkDockBottom, GkDockRight, GkDockTop};

static BOOL EdgeInSpan(CGFloat a, CGFloat b, CGFloat lo, CGFloat hi, CGFloat tol)
{
  return (a >= lo - tol && a <= hi + tol) || (b >= lo - tol && b <= hi + tol);
}

BOOL IsIntersectRect(NSRect r1, NSRect r2, float tol)
{
  BOOL h = EdgeInSpan(NSMinX(r1), NSMaxX(r1), NSMinX(r2), NSMaxX(r2), tol)
    || EdgeInSpan(NSMinX(r2), NSMaxX(r2), NSMinX(r1), NSMaxX(r1), tol);
  BOOL v = EdgeInSpan(NSMinY(r1), NSMaxY(r1), NSMinY(r2), NSMaxY(r2), tol)
    || EdgeInSpan(NSMinY(r2), NSMaxY(r2), NSMinY(r1), NSMaxY(r1), tol);

  return h && v;
}

/* The best distance on one axis between the source's moving edges and the target's edges. */
static void AxisLength(CGFloat range, const CGFloat src[2], const unsigned srcBits[2], unsigned sides,
                       const CGFloat tgt[2], const unsigned tgtBits[2], CGFloat *length, unsigned *srcFound,
                       unsigned *tgtFound)
{
  int i, j;

  for (i = 0; i < 2; i++)
    {
      if (!(sides & srcBits[i]))
        continue;
      for (j = 0; j < 2; j++)
        {
          CGFloat d = src[i] - tgt[j];

          if (fabs(d) > range)
            continue;
          if (fabs(d) < fabs(*length))
            {
              *length = d;
              *srcFound = srcBits[i];
              *tgtFound = tgtBits[j];
            }
          else if (fabs(d) == fabs(*length))
            {
              *srcFound |= srcBits[i];
              *tgtFound |= tgtBits[j];
            }
        }
    }
}

unsigned GkDockEdgeLengths(CGFloat range, NSRect source, NSRect target, unsigned sides, CGFloat *yLength,
                           CGFloat *xLength, unsigned *targetSide)
{
  static const unsigned xBits[2] = {GkDockLeft, GkDockRight}, yBits[2] = {GkDockBottom, GkDockTop};
  CGFloat sx[2] = {NSMinX(source), NSMaxX(source)}, tx[2] = {NSMinX(target), NSMaxX(target)};
  CGFloat sy[2] = {NSMinY(source), NSMaxY(source)}, ty[2] = {NSMinY(target), NSMaxY(target)};
  unsigned xs = 0, xt = 0, ys = 0, yt = 0;

  *xLength = *yLength = range + 1;
  *targetSide = 0;
  if (!IsIntersectRect(source, target, range))
    return 0;
  AxisLength(range, sx, xBits, sides, tx, xBits, xLength, &xs, &xt);
  AxisLength(range, sy, yBits, sides, ty, yBits, yLength, &ys, &yt);
  *targetSide = xt | yt;
  return xs | ys;
}

static void Measure(NSRect proposed, unsigned sides, NSRect target, CGFloat len[4], BOOL *matched)
{
  CGFloat x, y;
  unsigned tgt, src = GkDockEdgeLengths(10, proposed, target, sides, &y, &x, &tgt);
  int i;

  for (i = 0; i < 4; i++)
    {
      CGFloat candidate = (i % 2 == 0) ? x : y;

      if ((src & kSides[i]) && fabs(candidate) <= fabs(len[i]))
        {
          len[i] = candidate;
          len[(i + 2) % 4] = 10;
          *matched = YES;
        }
    }
}

NSRect GkDockSnapFrame(NSRect proposed, unsigned sides, NSArray *targets, const unsigned *excluded,
                       NSArray *screens, BOOL snap)
{
  CGFloat len[4] = {10, 10, 10, 10};
  BOOL matched = NO;
  NSUInteger i;
  NSRect r = proposed;

  for (i = 0; i < [targets count]; i++)
    Measure(proposed, sides & ~(excluded ? excluded[i] : 0), [[targets objectAtIndex: i] rectValue], len, &matched);
  for (i = 0; i < [screens count]; i++)
    Measure(proposed, sides, [[screens objectAtIndex: i] rectValue], len, &matched);
  if (!matched || !snap)
    return proposed;
  for (i = 0; i < 4; i++)
    {
      CGFloat shift = -len[i];

      if (fabs(len[i]) >= 10)
        continue;
      if (sides == GkDockMove)
        {
          if (i % 2 == 0)
            r.origin.x += shift;
          else
            r.origin.y += shift;
        }
      else
        {
          r = GkDockMakeRect(r, NSMakeSize(shift, shift), kSides[i] & sides);
        }
    }
  for (i = 0; i < [screens count]; i++)
    if (NSIntersectsRect(r, [[screens objectAtIndex: i] rectValue]))
      return r;
  return proposed;
}

NSRect GkDockMakeRect(NSRect r, NSSize v, unsigned sides)
{
  if (sides & GkDockLeft)
    {
      r.origin.x += v.width;
      if (!(sides & GkDockRight))
        r.size.width -= v.width;
    }
  else if (sides & GkDockRight)
    {
      r.size.width += v.width;
    }
  if (sides & GkDockBottom)
    {
      r.origin.y += v.height;
      if (!(sides & GkDockTop))
        r.size.height -= v.height;
    }
  else if (sides & GkDockTop)
    {
      r.size.height += v.height;
    }
  return r;
}

static CGFloat Clamp(CGFloat v, CGFloat lo, CGFloat hi)
{
  return MIN(MAX(v, lo), MAX(hi, lo));
}

NSSize GkDockLimitedVector(NSRect f, NSSize v, NSSize max, NSSize min, unsigned sides)
{
  BOOL left = (sides & GkDockLeft) != 0, right = (sides & GkDockRight) != 0;
  BOOL bottom = (sides & GkDockBottom) != 0, top = (sides & GkDockTop) != 0;

  if (right && !left)
    v.width = Clamp(NSWidth(f) + v.width, min.width, max.width) - NSWidth(f);
  else if (left && !right)
    v.width = NSWidth(f) - Clamp(NSWidth(f) - v.width, min.width, max.width);
  if (bottom && !top)
    v.height = NSHeight(f) - Clamp(NSHeight(f) - v.height, min.height, max.height);
  else if (top && !bottom)
    v.height = Clamp(NSHeight(f) + v.height, min.height, max.height) - NSHeight(f);
  return v;
}

@implementation GkDockItem

- (id) initWithTarget: (GkDockCustomWindow *)target sourceSide: (unsigned)src targetSide: (unsigned)tgt
{
  if ((self = [super init]) != nil)
    {
      m_Target = target;
      m_eSrcSide = src;
      m_eTgtSide = tgt;
    }
  return self;
}

- (void) appendSide: (unsigned)src targetSide: (unsigned)tgt
{
  m_eSrcSide |= src;
  m_eTgtSide |= tgt;
}

- (GkDockCustomWindow *) target { return m_Target; }
- (unsigned) sourceSide { return m_eSrcSide; }
- (unsigned) targetSide { return m_eTgtSide; }

@end

static NSSize MinSizeOf(NSWindow *w)
{
  NSSize s = [w minSize];

  return NSMakeSize(MAX(s.width, 68), MAX(s.height, 45));
}

@implementation GkDockManager

+ (GkDockManager *) allocDefaultManager
{
  if (g_DefaultDockManager == nil)
    g_DefaultDockManager = [[GkDockManager alloc] init];
  return g_DefaultDockManager;
}

+ (GkDockManager *) defaultManager
{
  return g_DefaultDockManager;
}

+ (void) releaseDefaultManager
{
  [g_DefaultDockManager release];
  g_DefaultDockManager = nil;
}

- (id) init
{
  if ((self = [super init]) != nil)
    {
      m_arrayDockItem = [[NSMutableArray alloc] init];
      m_arrayResizeItem = [[NSMutableArray alloc] init];
    }
  return self;
}

- (void) dealloc
{
  [m_arrayDockItem release];
  [m_arrayResizeItem release];
  [super dealloc];
}

/* Registered windows are held as unretained values: a window unregisters when it goes. */
- (NSUInteger) indexOfWindow: (GkDockCustomWindow *)window
{
  NSUInteger i;

  for (i = 0; i < [m_arrayDockItem count]; i++)
    if ([[m_arrayDockItem objectAtIndex: i] nonretainedObjectValue] == window)
      return i;
  return NSNotFound;
}

- (void) addDockItem: (GkDockCustomWindow *)window
{
  if (window != nil && [self indexOfWindow: window] == NSNotFound)
    [m_arrayDockItem addObject: [NSValue valueWithNonretainedObject: window]];
}

- (void) removeDockItem: (GkDockCustomWindow *)window
{
  NSUInteger i = [self indexOfWindow: window];

  if (i != NSNotFound)
    [m_arrayDockItem removeObjectAtIndex: i];
  for (i = [m_arrayResizeItem count]; i > 0; i--)
    if ([[m_arrayResizeItem objectAtIndex: i - 1] target] == window)
      [m_arrayResizeItem removeObjectAtIndex: i - 1];
}

- (NSArray *) dockWindows
{
  NSMutableArray *a = [NSMutableArray array];
  NSUInteger i;

  for (i = 0; i < [m_arrayDockItem count]; i++)
    [a addObject: [[m_arrayDockItem objectAtIndex: i] nonretainedObjectValue]];
  return a;
}

- (NSArray *) resizeItems { return m_arrayResizeItem; }
- (void) setCurrentSnapMode: (BOOL)mode { m_currentSnapMode = mode; }
- (BOOL) currentSnapMode { return m_currentSnapMode; }
- (void) setTempSnapMode: (BOOL)mode { m_tempSnapMode = mode; }
- (BOOL) tempSnapMode { return m_tempSnapMode; }
- (BOOL) isSnapping { return m_currentSnapMode != m_tempSnapMode; }

- (BOOL) windowWillChangeLayout: (GkDockCustomWindow *)window newFrame: (NSRect)frame targetSide: (unsigned)side
{
  NSEnumerator *e;
  GkDockCustomWindow *other;

  if (side != GkDockResize || [m_arrayDockItem count] < 2)
    return YES;
  [m_arrayResizeItem removeAllObjects];
  if (![self isSnapping])
    return YES;
  e = [[self dockWindows] objectEnumerator];
  while ((other = [e nextObject]) != nil)
    {
      CGFloat x, y;
      unsigned tgt, src;

      if (other == window || ![other isVisible])
        continue;
      src = GkDockEdgeLengths(0, frame, [other frame], side, &y, &x, &tgt);
      if (src != 0)
        {
          GkDockItem *item = [[GkDockItem alloc] initWithTarget: other sourceSide: src targetSide: tgt];

          [m_arrayResizeItem addObject: item];
          [item release];
        }
    }
  return YES;
}

- (GkDockItem *) resizeItemOf: (NSWindow *)window
{
  NSEnumerator *e = [m_arrayResizeItem objectEnumerator];
  GkDockItem *item;

  while ((item = [e nextObject]) != nil)
    if ([item target] == window)
      return item;
  return nil;
}

- (void) windowDoChangeLayout: (GkDockCustomWindow *)window newFrame: (NSRect)frame targetSide: (unsigned)side
{
  NSMutableArray *targets = [NSMutableArray array];
  NSEnumerator *e = [[self dockWindows] objectEnumerator];
  GkDockCustomWindow *other;
  unsigned excluded[[m_arrayDockItem count] + 1];
  NSUInteger n = 0;

  while ((other = [e nextObject]) != nil)
    {
      if (other == window || ![other isVisible])
        continue;
      excluded[n++] = [[self resizeItemOf: other] sourceSide];
      [targets addObject: [NSValue valueWithRect: [other frame]]];
    }
  frame = GkDockSnapFrame(frame, side, targets, excluded, GkScreenVisibleFrames(), [self isSnapping]);
  [self layoutWindow: window frame: frame layoutSide: side];
}

- (void) windowDidChangeLayout: (GkDockCustomWindow *)window
{
  (void)window;
  [m_arrayResizeItem removeAllObjects];
}

- (void) layoutWindow: (GkDockCustomWindow *)window frame: (NSRect)frame layoutSide: (unsigned)side
{
  NSRect old = [window frame], mine;
  NSSize v;
  NSArray *items;
  NSEnumerator *e;
  GkDockItem *item;

  if (side == GkDockMove)
    {
      if (!NSEqualRects(old, frame))
        [window setFrame: frame display: YES];
      return;
    }
  v = NSMakeSize(NSWidth(frame) - NSWidth(old), NSMinY(frame) - NSMinY(old));
  v = GkDockLimitedVector(old, v, [window maxSize], MinSizeOf(window), side);
  items = [[m_arrayResizeItem copy] autorelease];
  e = [items objectEnumerator];
  while ((item = [e nextObject]) != nil)
    {
      NSWindow *t = [item target];

      if ([item sourceSide] & (GkDockBottom | GkDockRight))
        v = GkDockLimitedVector([t frame], v, [t maxSize], MinSizeOf(t), [item targetSide]);
    }
  e = [items objectEnumerator];
  while ((item = [e nextObject]) != nil)
    {
      NSWindow *t = [item target];
      NSRect r = GkDockMakeRect([t frame], v, [item targetSide]);

      if (!NSEqualRects(r, [t frame]))
        [t setFrame: r display: YES];
    }
  mine = GkDockMakeRect(old, v, side);
  if (!NSEqualRects(mine, old))
    [window setFrame: mine display: YES];
}

@end

@implementation GkDockFrameView

- (void) setDelegate: (id)aDelegate { delegate = aDelegate; }
- (id) delegate { return delegate; }

- (void) mouseDown: (NSEvent *)event
{
  [super mouseDown: event];
  m_dragged = NO;
  if ([event clickCount] == 2 || ![self isDragging])
    return;
  [[GkDockManager defaultManager] setTempSnapMode: ([event modifierFlags] & NSShiftKeyMask) != 0];
  if (![delegate frameViewWillChangeLayout: self frame: [[self window] frame]
                                targetSide: m_eDragOperation == 1 ? GkDockResize : GkDockMove])
    m_eDragOperation = -1;
}

- (void) mouseDragged: (NSEvent *)event
{
  NSRect r = [self mouseDraggedEx: event];

  if (NSIsEmptyRect(r))
    return;
  m_dragged = YES;
  [delegate frameView: self layoutTo: r targetSide: m_eDragOperation == 1 ? GkDockResize : GkDockMove];
}

- (void) mouseUp: (NSEvent *)event
{
  BOOL dragged = m_dragged && [self isDragging];

  [super mouseUp: event];
  m_dragged = NO;
  if (dragged)
    [delegate frameViewDidChangeLayout: self];
}

@end

@implementation GkDockCustomWindow

+ (Class) frameViewClass
{
  return [GkDockFrameView class];
}

- (id) initWithContentRect: (NSRect)content styleMask: (NSUInteger)styleMask backing: (NSBackingStoreType)backing
                     defer: (BOOL)defer
{
  if ((self = [super initWithContentRect: content styleMask: styleMask backing: backing defer: defer]) != nil)
    {
      [[GkDockManager defaultManager] addDockItem: self];
      [(GkDockFrameView *)m_frameView setDelegate: self];
    }
  return self;
}

- (void) dealloc
{
  [[GkDockManager defaultManager] removeDockItem: self];
  [super dealloc];
}

- (void) preClose
{
  [[GkDockManager defaultManager] removeDockItem: self];
}

- (void) close
{
  [self preClose];
  [super close];
}

- (BOOL) frameViewWillChangeLayout: (GkDockFrameView *)view frame: (NSRect)frame targetSide: (unsigned)side
{
  (void)view;
  return [[GkDockManager defaultManager] windowWillChangeLayout: self newFrame: frame targetSide: side];
}

- (void) frameView: (GkDockFrameView *)view layoutTo: (NSRect)frame targetSide: (unsigned)side
{
  (void)view;
  [[GkDockManager defaultManager] windowDoChangeLayout: self newFrame: frame targetSide: side];
}

- (void) frameViewDidChangeLayout: (GkDockFrameView *)view
{
  (void)view;
  [[GkDockManager defaultManager] windowDidChangeLayout: self];
}

@end
