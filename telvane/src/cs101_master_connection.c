/*
 * Forwards each IMasterConnection call to the object's function pointer for that call, passing the
 * object back as the first argument so that an implementation reaches its own state.
 */
#include <stddef.h>

#include <telvane/cs101_master_connection.h>

bool IMasterConnection_isReady(IMasterConnection self)
{
    return self->isReady(self);
}

bool IMasterConnection_sendASDU(IMasterConnection self, CS101_ASDU asdu)
{
    return self->sendASDU(self, asdu);
}

bool IMasterConnection_sendACT_CON(IMasterConnection self, CS101_ASDU asdu, bool negative)
{
    return self->sendACT_CON(self, asdu, negative);
}

bool IMasterConnection_sendACT_TERM(IMasterConnection self, CS101_ASDU asdu)
{
    return self->sendACT_TERM(self, asdu);
}

void IMasterConnection_close(IMasterConnection self)
{
    /* close and getPeerAddress may be left NULL, while the other pointers are called without a
       check. With no getPeerAddress the result is 0 and addrBuf is left untouched. */
    if (self->close != NULL)
        self->close(self);
}

int IMasterConnection_getPeerAddress(IMasterConnection self, char *addrBuf, int addrBufSize)
{
    if (self->getPeerAddress == NULL)
        return 0;
    return self->getPeerAddress(self, addrBuf, addrBufSize);
}

ApplicationLayerParameters IMasterConnection_getApplicationLayerParameters(IMasterConnection self)
{
    return self->getApplicationLayerParameters(self);
}
