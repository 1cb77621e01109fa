// SPDX-License-Identifier: MIT
/* A reader library with the vendor interface alone, as a vendor's would
   have it: no card on the reader, and none of our extensions. */

int SDT_StartFindIDCard(int port, unsigned char *response, int flag)
{
    (void)port;
    (void)response;
    (void)flag;
    return 128;
}

int SDT_SelectIDCard(int port, unsigned char *response, int flag)
{
    (void)port;
    (void)response;
    (void)flag;
    return 128;
}

int SDT_ReadBaseMsg(int port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                    unsigned int *photoLength, int flag)
{
    (void)port;
    (void)text;
    (void)textLength;
    (void)photo;
    (void)photoLength;
    (void)flag;
    return 128;
}

int SDT_ReadBaseFPMsg(int port, unsigned char *text, unsigned int *textLength, unsigned char *photo,
                      unsigned int *photoLength, unsigned char *fingerprint, unsigned int *fingerprintLength, int flag)
{
    (void)port;
    (void)text;
    (void)textLength;
    (void)photo;
    (void)photoLength;
    (void)fingerprint;
    (void)fingerprintLength;
    (void)flag;
    return 128;
}

int SDT_ReadNewAppMsg(int port, unsigned char *address, unsigned int *addressLength, int flag)
{
    (void)port;
    (void)address;
    (void)addressLength;
    (void)flag;
    return 128;
}
