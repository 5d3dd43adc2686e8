#pragma once

#include "common/error.h"

// A failed gateway call: transport failure, time-out, HTTP error status, SOAP fault
// or an answer that cannot be read. message() describes the cause.
class GatewayError : public QuilloError
{
public:
    using QuilloError::QuilloError;
};
