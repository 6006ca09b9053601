/* IMasterConnection: how controlled-station code talks back to the
 * controlling station over one connection. A kind of connection fills the
 * seven slots (usually as the first member of its own record) and every
 * slot receives the record itself first. */
#ifndef TELVANE_CS101_MASTER_CONNECTION_H
#define TELVANE_CS101_MASTER_CONNECTION_H

#include <stdbool.h>

#include "cs101_asdu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Owned by the connection; defined by the application layer, not here. */
typedef struct sApplicationLayerParameters *ApplicationLayerParameters;

typedef struct sIMasterConnection *IMasterConnection;

struct sIMasterConnection {
    bool (*isReady)(IMasterConnection self);
    bool (*sendASDU)(IMasterConnection self, CS101_ASDU asdu);
    bool (*sendACT_CON)(IMasterConnection self, CS101_ASDU asdu, bool negative);
    bool (*sendACT_TERM)(IMasterConnection self, CS101_ASDU asdu);
    void (*close)(IMasterConnection self); /* may be null */
    int (*getPeerAddress)(IMasterConnection self, char *addrBuf,
                          int addrBufSize); /* may be null; 0: none */
    ApplicationLayerParameters (*getApplicationLayerParameters)(IMasterConnection self);
};

/* Each calls its slot with self first and returns the slot's result. */
bool IMasterConnection_isReady(IMasterConnection self);
bool IMasterConnection_sendASDU(IMasterConnection self, CS101_ASDU asdu);
bool IMasterConnection_sendACT_CON(IMasterConnection self, CS101_ASDU asdu, bool negative);
bool IMasterConnection_sendACT_TERM(IMasterConnection self, CS101_ASDU asdu);
/* Does nothing when the close slot is null. */
void IMasterConnection_close(IMasterConnection self);
/* Returns 0 without touching addrBuf when the slot is null. */
int IMasterConnection_getPeerAddress(IMasterConnection self, char *addrBuf, int addrBufSize);
ApplicationLayerParameters IMasterConnection_getApplicationLayerParameters(IMasterConnection self);

#ifdef __cplusplus
}
#endif

#endif
