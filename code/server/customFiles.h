#pragma once
// The list of custom content files a client may download.

class clientData;
class unifiedWorld;

// Answers a connection's first request: "numCustomFiles" at once, then one
// "customFileDescription" per file registered by then, the first share now
// and the rest from later ticks. Later requests are ignored.
void sendCustomFileList(unifiedWorld& world, clientData* client);
// The tick's share of every list still going out.
void continueCustomFileLists(unifiedWorld& world);
