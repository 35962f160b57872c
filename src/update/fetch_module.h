#pragma once
/* The table of the HTTPS module "zabrel-curl.so": one plain C function that fetches an address
 * with GET. Nothing of libcurl or of C++ crosses it: the program passes its callbacks and reads an
 * outcome with the native error text. The module follows no redirect and keeps no connection
 * between fetches. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZABREL_FETCH_ABI 1

enum zabrel_fetch_outcome {
    ZABREL_FETCH_OK = 0,
    ZABREL_FETCH_BAD_ADDRESS, /* not an http:// or https:// address */
    ZABREL_FETCH_STATUS,      /* a status answer outside 200-299 that is no redirect; status set */
    ZABREL_FETCH_REDIRECT,    /* a 3xx answer; status set */
    ZABREL_FETCH_TOO_LARGE,   /* the announced or received length is above the limit */
    ZABREL_FETCH_CANCELLED,   /* the stop test answered yes */
    ZABREL_FETCH_CERTIFICATE, /* the certificate chain or the host name did not verify */
    ZABREL_FETCH_CONNECT,     /* no connection, or no complete answer header */
    ZABREL_FETCH_IDLE,        /* no byte within the idle time; headers_done tells when */
    ZABREL_FETCH_DEADLINE,    /* the whole fetch took longer than its deadline */
    ZABREL_FETCH_READ,        /* the body broke off */
    ZABREL_FETCH_SINK         /* the program's sink refused the bytes */
};

struct zabrel_fetch_request {
    const char* url;
    const char* const* headers; /* "Name: value" lines */
    size_t header_count;
    const char* ca_file;        /* the root certificates; null: the system's default trust */
    uint64_t limit;             /* the most body bytes taken */
    long connect_timeout_ms;    /* connecting, the TLS handshake included */
    long idle_timeout_ms;       /* this long without a byte is a time-out */
    long deadline_ms;           /* the whole fetch; 0: none */
    size_t piece;               /* receive buffer size */
    void* context;
    int (*sink)(void* context, const char* data, size_t size); /* nonzero: refuse */
    void (*progress)(void* context, uint64_t got, uint64_t announced);
    int (*stop)(void* context); /* nonzero: cancel; may be null */
};

struct zabrel_fetch_result {
    int outcome;       /* enum zabrel_fetch_outcome */
    long status;       /* the HTTP status, 0 when none came */
    uint64_t announced;/* Content-Length, 0 when absent or unreadable */
    int headers_done;  /* the answer header had arrived */
    int code;          /* the library's own code, for the record */
    char error[256];   /* the library's own text of a failure */
};

struct zabrel_fetch_table {
    int abi; /* ZABREL_FETCH_ABI */
    void (*fetch)(const struct zabrel_fetch_request* request, struct zabrel_fetch_result* result);
};

#ifdef __cplusplus
}
#endif
