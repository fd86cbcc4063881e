#pragma once
// The list of custom content files a client may download.

class clientData;
class unifiedWorld;

// "numCustomFiles", then one "customFileDescription" per file, to one client.
void sendCustomFileList(unifiedWorld& world, clientData* client);
