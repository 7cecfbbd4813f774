#include "json_limit.hpp"

namespace quorvane {

namespace {

// nlohmann's own tree builder, with a depth count in front of it: the parser
// stops as soon as a start event answers false.
class BoundedSax {
 public:
  BoundedSax(Json& out, int max_depth) : dom_(out, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return dom_.parse_error(at, token, e);
  }

  bool too_deep() const { return too_deep_; }
  bool errored() const { return dom_.is_errored(); }

 private:
  bool enter() {
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

JsonRead parse_json_bounded(std::string_view text, Json& out, int max_depth) {
  out = Json();
  BoundedSax sax(out, max_depth);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  if (sax.too_deep()) return JsonRead::too_deep;
  if (!ok || sax.errored()) return JsonRead::invalid;
  return JsonRead::ok;
}

}  // namespace quorvane
