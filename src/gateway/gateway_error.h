#pragma once

#include "common/error.h"

// A failed gateway call: transport failure, time-out, HTTP error status, SOAP fault
// or an answer that cannot be read. message() describes the cause.
class GatewayError : public QuilloError
{
public:
    using QuilloError::QuilloError;
};

// SendSMS was answered, but without a usable result: the gateway may or may not have taken
// the batch, so its numbers must be checked before they are sent again.
class GatewayNoResultError : public GatewayError
{
public:
    using GatewayError::GatewayError;
};
