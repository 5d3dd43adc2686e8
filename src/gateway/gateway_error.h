#pragma once

#include "common/error.h"

// A failed gateway call: transport failure, time-out, HTTP error status, SOAP fault
// or an answer that cannot be read. message() describes the cause.
class GatewayError : public QuilloError
{
public:
    using QuilloError::QuilloError;
};

// The whole request reached the connection but no readable answer came back (the deadline,
// a connection lost after the request, a cut-off or empty answer, an answer without a
// result, the call stopped): the gateway may or may not have acted on it, so a SendSMS batch
// must be checked before its numbers are sent again. A plain GatewayError means the gateway
// did not act: the request never fully left, or the gateway answered no (a SOAP fault, an
// HTTP error status).
class GatewayOutcomeUnknownError : public GatewayError
{
public:
    using GatewayError::GatewayError;
};
