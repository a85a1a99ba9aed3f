// The agent devices' nodes: every character node "qxmemN" that the kernel file system makes is
// served as the socket <QX_ROOT>/dev/qxmemN by platform/agentdev's DeviceServer, each call of the
// agent reaching the device's switch entry with the agent's identity (its peer credentials).
#pragma once

bool qxkernd_agent_nodes_start();
void qxkernd_agent_nodes_stop();
