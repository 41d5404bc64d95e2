/*
 * Copies the identifiers one by one into a fresh Resource, whose fields are strings of their own,
 * so the result stays valid after the context and txn are gone.
 */
#include "common/runtime/logger/entity.h"

namespace common::runtime::logger {

Resource ResourceFromContext(const RequestContext* ctx, std::string_view txn) {
  Resource r;
  if (ctx == nullptr) {
    r.CorrelationID = std::string(txn);
    return r;
  }
  r.ClientID = ctx->ClientID;
  r.PartnerID = ctx->PartnerID;
  r.CorrelationID = ctx->TransactionID.empty() ? std::string(txn) : ctx->TransactionID;
  r.RequestID = ctx->RequestID;
  r.UserID = ctx->UserID;
  r.CompanyID = ctx->CompanyID;
  r.SiteID = ctx->SiteID;
  r.AgentID = ctx->AgentID;
  r.EndpointID = ctx->EndpointID;
  return r;
}

}  // namespace common::runtime::logger
