// The card's block nodes "/dev/diskN": a block device switch entry whose ioctls go to the media's
// BSD client (IOMediaBSDClient::dispatchIoctl), and a devfs node for every BSD client that
// publishes its nodes. In-kernel callers (the file system) reach the driver's SCIOCCOMMAND
// through the node's device vnode.
#pragma once

// Adds the switch entry and the node observer; false when no switch slot is free.
bool qxkernd_disk_nodes_start();
// Removes the nodes, the observer and the switch entry.
void qxkernd_disk_nodes_stop();
