/*
 * Converts a Pairing to and from its JSON record; the writer emits the five keys in the same order
 * the reader asks for them, so both forms line up.
 */
#include "model/pairing.h"

namespace tidewell::model {

void put_pairing(JsonWriter& w, const Pairing& p) {
  w.begin_object();
  w.key("pairingId");
  w.text(p.pairing_id);
  w.key("code");
  w.text(p.code);
  w.key("expiresAt");
  w.text(p.expires_at);
  w.key("credentialId");
  w.text(p.credential_id);
  w.key("deviceId");
  w.optional_text(p.device_id);
  w.end_object();
}

Result<Pairing> pairing_from_value(const JsonValue& value) {
  Pairing out;
  // Reads five members; a missing deviceId leaves the optional empty, which marks a pairing the
  // service has not yet approved.
  RecordReader r(value, "Pairing", 5);
  r.required("pairingId", out.pairing_id, read_text);
  r.required("code", out.code, read_text);
  r.required("expiresAt", out.expires_at, read_text);
  r.required("credentialId", out.credential_id, read_text);
  r.optional("deviceId", out.device_id, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

}  // namespace tidewell::model
