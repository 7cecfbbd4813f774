// The 3D asset records read from stored text and from a command's value tree,
// in object and array form, and written compact and indented.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset3d/asset3d.hpp"
#include "support/asset3d_records.hpp"
#include "support/record_reading.hpp"
#include "util.hpp"

namespace zelvador::asset3d {
namespace {

using test::asset_session_object;
using test::asset_spec_object;
using test::asset_version_object;
using test::catalog_entry_object;
using test::kOk;
using test::OJson;
using test::unplaced;
using test::values_of;
using test::with;
using test::without;

using test::read_text;
using test::read_tree;

struct Case {
  std::string text;
  std::string expected;
};

// Both readers give the same verdict for each case.
template <class T>
void expect_both(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(read_text<T>(c.text), c.expected) << "text: " << c.text;
    EXPECT_EQ(read_tree<T>(c.text), c.expected) << "tree: " << c.text;
  }
}

// Read from text, the record writes the same in both layouts and reads back equal.
template <class T>
void expect_round_trip(const std::string& text) {
  auto first = codec::read_json<T>(text);
  ASSERT_TRUE(first) << first.error().message << "\n" << text;
  for (const std::string& written : {codec::write_json(*first), codec::write_json_pretty(*first)}) {
    auto again = codec::read_json<T>(written);
    ASSERT_TRUE(again) << again.error().message << "\n" << written;
    EXPECT_EQ(*again, *first) << written;
  }
  auto tree = codec::read_value<T>(nlohmann::json::parse(text));
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(*tree, *first);
}

std::string s(const OJson& j) { return j.dump(); }
std::string spec_with(const char* key, const char* value) { return s(with(asset_spec_object(), key, value)); }

// ---- the asked-for asset ------------------------------------------------------

TEST(AssetSpecRecord, WritesEveryKeyInOrderTheSameBytesEachTime) {
  const AssetSpec spec = *codec::read_json<AssetSpec>(s(asset_spec_object()));
  const std::string golden =
      R"({"id":"spec-1","projectId":"p1","taskId":"t1","name":"Dragon","assetType":"creature",)"
      R"("description":"a small green dragon","style":"low poly","visualFeatures":["wings","horns"],)"
      R"("scale":"character","dimensions":[1.5,2.5,3.0],"targetEngine":"roblox","targetPlatform":"mobile",)"
      R"("polyBudget":"low","materialBudget":"medium","textureBudget":"high","rigRequired":true,)"
      R"("rig":{"rigType":"quadruped","root":"root","bones":[{"name":"root","parent":null},)"
      R"({"name":"spine","parent":"root"}],"symmetry":true,"expectedAnimations":["idle"]},)"
      R"("animations":[{"name":"idle","duration":1.5,"loopAnim":true,"fps":30,"description":"breathing",)"
      R"("affectedBones":["spine"],"style":"calm"}],"collisionRequirement":true,"lodRequirement":false,)"
      R"("exportFormat":"glb","references":[{"id":"r1","kind":"user_image","source":"ref.png","note":"colour",)"
      R"("bytes":2048}],"constraints":["under 5000 triangles"],"surface":"matte",)"
      R"("createdAt":"2026-12-17T10:00:00.000Z","fromTemplate":false})";
  const std::string once = codec::write_json(spec);
  EXPECT_EQ(once, golden);
  const AssetSpec copy = spec;
  EXPECT_EQ(codec::write_json(copy), once);
  EXPECT_EQ(util::sha256_hex(codec::write_json(copy)), util::sha256_hex(once));
  expect_round_trip<AssetSpec>(golden);

  // The three optional keys absent: written back as null, in their places.
  const AssetSpec bare = *codec::read_json<AssetSpec>(s(without(asset_spec_object(), {"taskId", "dimensions", "rig"})));
  const std::string out = codec::write_json(bare);
  EXPECT_NE(out.find(R"("projectId":"p1","taskId":null,"name")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("scale":"character","dimensions":null,"targetEngine")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("rigRequired":true,"rig":null,"animations")"), std::string::npos) << out;
}

TEST(AssetSpecRecord, FieldValuesOnBothReaders) {
  expect_both<AssetSpec>({
      {spec_with("taskId", "null"), kOk},
      {s(without(asset_spec_object(), {"name", "surface"})), "missing field `name`"},
      {s(without(asset_spec_object(), {"animations"})), "missing field `animations`"},
      {s(without(asset_spec_object(), {"fromTemplate"})), "missing field `fromTemplate`"},
      {spec_with("animations", "[]"), kOk},
      {spec_with("references", "[]"), kOk},
      {spec_with("constraints", "[]"), kOk},
      {spec_with("extra", R"({"a": [1, {"b": null}]})"), kOk},
      {spec_with("polyBudget", R"({"high": null})"), kOk},
      {spec_with("polyBudget", R"("HIGH")"), "unknown variant `HIGH`, expected one of `low`, `medium`, `high`"},
      {spec_with("polyBudget", R"({"high": 1})"), "invalid type: integer `1`, expected unit"},
      {spec_with("targetPlatform", R"("console")"), "unknown variant `console`, expected `mobile` or `pc`"},
      {spec_with("dimensions", "[1, 2.5, 3]"), kOk},
      {spec_with("dimensions", "[1, 2]"), "invalid length 2, expected an array of length 3"},
      {spec_with("dimensions", "[]"), "invalid length 0, expected an array of length 3"},
      {spec_with("dimensions", "[1, true, 3]"), "invalid type: boolean `true`, expected f32"},
      {spec_with("dimensions", "1e39"), "invalid type: floating point `1e+39`, expected an array of length 3"},
      {spec_with("dimensions", "[1e39, 1, 1]"), "invalid value: floating point `1e+39`, expected f32"},
      {spec_with("rigRequired", R"("yes")"), R"(invalid type: string "yes", expected a boolean)"},
      {spec_with("exportFormat", R"("obj")"), kOk},
      {spec_with("rig", "null"), kOk},
      {spec_with("rig", R"({"rigType": "biped", "bones": [], "symmetry": false, "expectedAnimations": []})"),
       "missing field `root`"},
      {spec_with("rig", "5"), "invalid type: integer `5`, expected struct RigSpec"},
      {spec_with("animations", R"(["idle"])"), R"(invalid type: string "idle", expected struct AnimationSpec)"},
      {spec_with("references", R"([{"id": "r", "kind": "style_memory", "source": "", "note": "", "bytes": -5}])"),
       "invalid value: integer `-5`, expected u64"},
      {s(values_of(asset_spec_object(), 26)), kOk},
      {s(values_of(asset_spec_object(), 25)), "invalid length 25, expected struct AssetSpec with 26 elements"},
      {s(values_of(asset_spec_object(), 0)), "invalid length 0, expected struct AssetSpec with 26 elements"},
      {R"("spec")", R"(invalid type: string "spec", expected struct AssetSpec)"},
  });
  // A dimensions of 1, 2.5 and 3 is written back as 1.0, 2.5 and 3.0.
  auto spec = codec::read_json<AssetSpec>(spec_with("dimensions", "[1, 2.5, 3]"));
  ASSERT_TRUE(spec);
  EXPECT_NE(codec::write_json(*spec).find(R"("dimensions":[1.0,2.5,3.0])"), std::string::npos);
  // {"high": null} is written back as the plain string.
  spec = codec::read_json<AssetSpec>(spec_with("polyBudget", R"({"high": null})"));
  EXPECT_NE(codec::write_json(*spec).find(R"("polyBudget":"high")"), std::string::npos);
}

TEST(AssetSpecRecord, WhereTheTwoReadersDiffer) {
  // A repeated key only exists in text; a longer array is trailing characters in
  // text and "fewer elements" in a tree.
  const std::string twice = R"({"taskId": null, )" + s(asset_spec_object()).substr(1);
  EXPECT_EQ(read_text<AssetSpec>(twice), "duplicate field `taskId`");
  OJson long_form = values_of(asset_spec_object(), 26);
  long_form.push_back(true);
  EXPECT_EQ(read_text<AssetSpec>(s(long_form)), "trailing characters");
  EXPECT_EQ(read_tree<AssetSpec>(s(long_form)), "invalid length 27, expected fewer elements in array");
  const std::string four = spec_with("dimensions", "[1, 2, 3, 4]");
  EXPECT_EQ(read_text<AssetSpec>(four), "trailing characters");
  EXPECT_EQ(read_tree<AssetSpec>(four), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(read_tree<AssetSpec>(spec_with("dimensions", "{}")), "invalid type: map, expected an array of length 3");
  OJson third_null = values_of(asset_spec_object(), 26);
  third_null[2] = nullptr;
  auto spec = codec::read_json<AssetSpec>(s(third_null));
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->task_id, std::nullopt);
}

TEST(AssetSpecRecord, RigBonesAndAnimations) {
  const std::string anim =
      R"({"name":"walk","duration":1.5,"loopAnim":true,"fps":30,"description":"","affectedBones":[],"style":""})";
  const auto anim_with = [&](const char* key, const char* value) { return s(with(OJson::parse(anim), key, value)); };
  expect_both<AnimationSpec>({
      {anim, kOk},
      {anim_with("fps", "30.0"), "invalid type: floating point `30.0`, expected u32"},
      {anim_with("fps", "24.0"), "invalid type: floating point `24.0`, expected u32"},
      {anim_with("fps", "-1"), "invalid value: integer `-1`, expected u32"},
      {anim_with("duration", "2"), kOk},
      {anim_with("loopAnim", "null"), "invalid type: null, expected a boolean"},
      {s(without(OJson::parse(anim), {"loopAnim"})), "missing field `loopAnim`"},
      {s(values_of(OJson::parse(anim), 7)), kOk},
      {s(values_of(OJson::parse(anim), 6)), "invalid length 6, expected struct AnimationSpec with 7 elements"},
  });
  EXPECT_EQ(codec::write_json(*codec::read_json<AnimationSpec>(anim_with("duration", "2"))),
            R"({"name":"walk","duration":2.0,"loopAnim":true,"fps":30,"description":"","affectedBones":[],"style":""})");
  expect_both<BoneSpec>({
      {R"({"name": "root"})", kOk},
      {R"(["root"])", "invalid length 1, expected struct BoneSpec with 2 elements"},
      {R"(["root", null])", kOk},
  });
  EXPECT_EQ(codec::write_json(*codec::read_json<BoneSpec>(R"({"name":"root"})")), R"({"name":"root","parent":null})");
  const std::string rig = R"({"rigType":"biped","root":"hips","bones":[],"symmetry":true,"expectedAnimations":[]})";
  expect_both<RigSpec>({
      {rig, kOk},
      {s(without(OJson::parse(rig), {"symmetry"})), "missing field `symmetry`"},
      {s(values_of(OJson::parse(rig), 4)), "invalid length 4, expected struct RigSpec with 5 elements"},
  });
  EXPECT_EQ(codec::write_json(*codec::read_json<RigSpec>(rig)), rig);
}

// ---- the worker's reply ---------------------------------------------------------

TEST(WorkerResultRecord, EveryKeyDefaultsAndOnlyThreeTakeNull) {
  for (const char* empty : {"{}", "[]"}) {
    auto r = codec::read_json<WorkerResult>(empty);
    ASSERT_TRUE(r) << empty;
    EXPECT_EQ(*r, WorkerResult{});
  }
  auto failed = codec::read_json<WorkerResult>(R"({"jobId":"j-1","ok":false,"error":"boom","trace":"tb"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "boom");
  EXPECT_TRUE(failed->objects.empty() && failed->dimensions.empty() && failed->exports.empty());
  EXPECT_EQ(failed->stats, MeshStats{});
  EXPECT_EQ(failed->blend, std::nullopt);
  auto two = codec::read_json<WorkerResult>(R"(["j-1", true])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->job_id, "j-1");
  EXPECT_TRUE(two->ok);
  auto stats = codec::read_json<WorkerResult>(R"({"stats":{"triangles":12}})");
  EXPECT_EQ(stats->stats, (MeshStats{0, 0, 12, 0}));
  stats = codec::read_json<WorkerResult>(R"({"stats":[1,8]})");
  EXPECT_EQ(stats->stats, (MeshStats{1, 8, 0, 0}));
  auto named = codec::read_json<WorkerResult>(R"({"objects":[["a","B\u00e9\ud83d\ude00"]]})");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->objects.at(0), (ObjectRef{"a", "B\xc3\xa9\xf0\x9f\x98\x80"}));
  auto dims = codec::read_json<WorkerResult>(R"({"dimensions":[1,2.5,3,4]})");
  EXPECT_EQ(dims->dimensions, (std::vector<float>{1, 2.5f, 3, 4}));

  expect_both<WorkerResult>({
      {R"({"blend": null})", kOk},
      {R"({"previews": null})", "invalid type: null, expected a sequence"},
      {R"({"stats": null})", "invalid type: null, expected struct MeshStats"},
      {R"({"ok": null})", "invalid type: null, expected a boolean"},
      {R"({"jobId": null})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct WorkerResult"},
      {R"({"stats": {"triangles": 4294967295}})", kOk},
      {R"({"stats": {"triangles": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"stats": {"triangles": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"stats": {"triangles": 12.0}})", "invalid type: floating point `12.0`, expected u32"},
      {R"({"objects": [{"qv_object_id": "a"}]})", "missing field `name`"},
      {R"({"objects": [{}]})", "missing field `qv_object_id`"},
      {R"({"objects": [["a"]]})", "invalid length 1, expected struct ObjectRef with 2 elements"},
      {R"({"objects": [[]]})", "invalid length 0, expected struct ObjectRef with 2 elements"},
      {R"({"objects": [{"qv_object_id": "a", "name": "b", "x": [1]}]})", kOk},
      {R"({"whatever": {"a": [1, 2]}, "more": 3})", kOk},
  });
  EXPECT_EQ(read_text<WorkerResult>(R"([1,2,3,4,5,6,7,8,9,10,11,12,13])").substr(0, 13), "invalid type:");
  EXPECT_EQ(read_text<WorkerResult>(R"(["j",true,[],[],[],{},[],null,[],[],null,null,1])"), "trailing characters");
  EXPECT_EQ(read_text<MeshStats>("[1,2,3,4,5]"), "trailing characters");
  EXPECT_EQ(read_text<ObjectRef>(R"(["a","b","c"])"), "trailing characters");
  EXPECT_EQ(read_text<WorkerResult>(R"({"jobId":"j"} x)"), "trailing characters");
}

// ---- versions, references, edits ---------------------------------------------------

TEST(AssetVersionRecord, OptionalKeysAndTheirPlaces) {
  expect_round_trip<AssetVersion>(s(asset_version_object()));
  const auto v = [](const char* key, const char* value) { return s(with(asset_version_object(), key, value)); };
  expect_both<AssetVersion>({
      {s(without(asset_version_object(), {"sourceTask", "blendPath", "dimensions"})), kOk},
      {v("blendPath", "null"), kOk},
      {s(without(asset_version_object(), {"stats"})), "missing field `stats`"},
      {v("stats", "{}"), kOk},
      {s(without(asset_version_object(), {"pinned"})), "missing field `pinned`"},
      {s(without(asset_version_object(), {"version", "notes"})), "missing field `version`"},
      {v("status", R"("interrupted")"), kOk},
      {v("status", R"("ready")"),
       "unknown variant `ready`, expected one of `draft`, `previewed`, `approved`, `roblox_ready`, `exported`, "
       "`failed`, `interrupted`"},
      {s(values_of(asset_version_object(), 16)), kOk},
      {s(values_of(asset_version_object(), 15)), "invalid length 15, expected struct AssetVersion with 16 elements"},
  });
  const std::string twice = R"({"blendPath": null, )" + s(asset_version_object()).substr(1);
  EXPECT_EQ(read_text<AssetVersion>(twice), "duplicate field `blendPath`");
  const auto bare = codec::read_json<AssetVersion>(s(without(asset_version_object(), {"sourceTask", "blendPath"})));
  const std::string out = codec::write_json(*bare);
  EXPECT_NE(out.find(R"("sourceTask":null,"specHash":"abc","blendPath":null,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("warnings":[],"notes":"","pinned":false})"), std::string::npos) << out;
}

TEST(AssetReferenceRecord, AllRequiredBytesUnsigned64) {
  const std::string ref = R"({"id":"r","kind":"text_reference","source":"a","note":"n","bytes":18446744073709551615})";
  expect_round_trip<AssetReference>(ref);
  const auto r = [&](const char* key, const char* value) { return s(with(OJson::parse(ref), key, value)); };
  expect_both<AssetReference>({
      {r("bytes", "-5"), "invalid value: integer `-5`, expected u64"},
      {r("bytes", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {r("kind", R"("image")"),
       "unknown variant `image`, expected one of `user_image`, `generated_preview`, `existing_project_asset`, "
       "`style_memory`, `text_reference`"},
      {s(without(OJson::parse(ref), {"note"})), "missing field `note`"},
      {s(values_of(OJson::parse(ref), 4)), "invalid length 4, expected struct AssetReference with 5 elements"},
      {s(values_of(OJson::parse(ref), 5)), kOk},
      {r("bytes", "0"), kOk},
      {r("bytes", "-1"), "invalid value: integer `-1`, expected u64"},
      {r("bytes", R"("5")"), R"(invalid type: string "5", expected u64)"},
      {r("kind", R"({"style_memory": null})"), kOk},
      {r("kind", R"("USER_IMAGE")"),
       "unknown variant `USER_IMAGE`, expected one of `user_image`, `generated_preview`, `existing_project_asset`, "
       "`style_memory`, `text_reference`"},
      {s(without(OJson::parse(ref), {"id", "bytes"})), "missing field `id`"},
  });
  EXPECT_EQ(read_text<AssetReference>(r("kind", "null")), "expected value");
  EXPECT_EQ(read_text<AssetReference>(R"(["r","user_image","a","",1,2])"), "trailing characters");
  const std::string windows = s(with(with(OJson::parse(ref), "source", R"("C:\\Users\\J\u00f6rg\\ref.png")"),
                                     "note", ('"' + std::string(200, 'n') + '"').c_str()));
  const auto back = codec::read_json<AssetReference>(windows);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->source, "C:\\Users\\J\xc3\xb6rg\\ref.png");
  EXPECT_EQ(back->note.size(), 200u);
  EXPECT_NE(codec::write_json(*back).find("\"source\":\"C:\\\\Users\\\\J\xc3\xb6rg\\\\ref.png\""), std::string::npos);
}

TEST(ModificationRecords, RequestsAndSemanticEdits) {
  expect_both<AssetModificationRequest>({
      {R"({"kind": "simplify", "text": "simpler"})", kOk},
      {R"({"kind": "scale_part", "text": "t", "value": 2})", kOk},
      {R"(["change_style", null, null, "t"])", kOk},
      {R"(["change_style", null, null])", "invalid length 3, expected struct AssetModificationRequest with 4 elements"},
      {R"({"text": "t"})", "missing field `kind`"},
      {R"({"kind": "remove_part", "text": "t"})",
       "unknown variant `remove_part`, expected one of `scale_part`, `change_proportion`, `change_material`, "
       "`add_part`, `remove_generated_part`, `simplify`, `increase_detail`, `change_style`"},
      {R"({"kind": "simplify", "text": "t", "value": "2"})", R"(invalid type: string "2", expected f32)"},
      // A number beyond the 32-bit range is refused, so nothing unreadable is ever written.
      {R"({"kind": "simplify", "text": "t", "value": 1e39})", "invalid value: floating point `1e+39`, expected f32"},
      {R"("x")", R"(invalid type: string "x", expected struct AssetModificationRequest)"},
  });
  EXPECT_EQ(read_text<AssetModificationRequest>(R"(["change_style",null,null,"t",1])"), "trailing characters");
  EXPECT_EQ(codec::write_json(*codec::read_json<AssetModificationRequest>(R"({"kind":"scale_part","text":"t","value":2})")),
            R"({"kind":"scale_part","target":null,"value":2.0,"text":"t"})");
  expect_both<Modification>({
      {R"({"class": "change_global_style", "targets": [], "note": "n"})", kOk},
      {R"({"class": "remove_part", "targets": ["a"], "note": "n"})", kOk},
      {R"({"class": "scale_part", "targets": ["a"]})", "missing field `note`"},
      {R"({"class": "scale_part", "targets": null, "note": "n"})", "invalid type: null, expected a sequence"},
      {R"({"class": "Scale_part", "targets": [], "note": "n"})",
       "unknown variant `Scale_part`, expected one of `scale_part`, `move_part`, `rotate_part`, `change_proportion`, "
       "`add_part`, `remove_part`, `duplicate_part`, `mirror_part`, `change_material`, `change_color`, "
       "`change_surface_style`, `simplify_geometry`, `increase_detail`, `change_global_style`"},
      {R"({"class": {"scale_part": null}, "targets": [], "note": "n"})", kOk},
      {R"({"class": {"scale_part": true}, "targets": [], "note": "n"})", "invalid type: boolean `true`, expected unit"},
      {R"({"class": "scale_part", "targets": [], "note": "n", "value": -1e39})",
       "invalid value: floating point `-1e+39`, expected f32"},
      {R"(["scale_part", [], null, null])", "invalid length 4, expected struct Modification with 5 elements"},
  });
  EXPECT_EQ(codec::write_json(*codec::read_json<Modification>(
                R"({"class":"change_color","targets":[],"textValue":"red","note":"n","x":1})")),
            R"({"class":"change_color","targets":[],"value":null,"textValue":"red","note":"n"})");
  EXPECT_EQ(codec::enum_debug(ModificationClass::MovePart), "MovePart");
  EXPECT_EQ(codec::enum_debug(ModificationClass::ChangeGlobalStyle), "ChangeGlobalStyle");
}

// ---- part graph and visual difference ----------------------------------------------

TEST(PartGraphRecords, PartsParametersAndDiffs) {
  expect_both<AssetPart>({
      {R"({"qvObjectId": "a", "semanticType": "wing"})", kOk},
      {R"({"qvObjectId": "a", "semanticType": "wing", "parent": null})", kOk},
      {R"({"qvObjectId": "a", "semanticType": "wing", "children": null})", "invalid type: null, expected a sequence"},
      {R"({"qvObjectId": "a", "semanticType": "wing", "detailLevel": "high"})",
       "unknown variant `high`, expected one of `primary`, `secondary`, `tertiary`"},
      {R"({"qvObjectId": "a", "semanticType": "wing", "detailLevel": {"tertiary": null}})", kOk},
      {R"({"semanticType": "wing"})", "missing field `qvObjectId`"},
      {R"(["a"])", "invalid length 1, expected struct AssetPart with 9 elements"},
      {R"(["a", "wing"])", "invalid length 2, expected struct AssetPart with 9 elements"},
      {R"(["a", "wing", null])", "invalid length 4, expected struct AssetPart with 9 elements"},
      {R"(["a", "wing", null, []])", "invalid length 4, expected struct AssetPart with 9 elements"},
      {R"(["a", "wing", null, [], null])", kOk},
      {R"(["a", "wing", null, [], null, [], null, null, "secondary"])", kOk},
  });
  EXPECT_EQ(read_text<AssetPart>(R"(["a","wing",null,[],null,[],null,null,"primary",1])"), "trailing characters");
  // A null enum: "expected value" in text, the value path names what it takes.
  const std::string null_level = R"({"qvObjectId": "a", "semanticType": "wing", "detailLevel": null})";
  EXPECT_EQ(read_text<AssetPart>(null_level), "expected value");
  EXPECT_EQ(read_tree<AssetPart>(null_level), "invalid type: null, expected string or map");
  EXPECT_EQ(codec::write_json(*codec::read_json<AssetPart>(R"({"qvObjectId":"a","semanticType":"wing"})")),
            R"({"qvObjectId":"a","semanticType":"wing","parent":null,"children":[],"symmetryPartner":null,)"
            R"("parameters":[],"materialRef":null,"rigBone":null,"detailLevel":"primary"})");
  expect_both<AssetPartGraph>({
      {R"({"parts": []})", kOk},
      {"{}", "missing field `parts`"},
      {"[]", "invalid length 0, expected struct AssetPartGraph with 1 element"},
      {"[[]]", kOk},
      {R"({"parts": [{"qvObjectId": "a", "semanticType": "t", "parent": "nobody"},
                     {"qvObjectId": "a", "semanticType": "t", "symmetryPartner": "ghost"}]})", kOk},
      {"3", "invalid type: integer `3`, expected struct AssetPartGraph"},
  });
  expect_both<PartParameter>({
      {R"({"name": "w", "value": 5, "min": 0.4, "max": 2})", kOk},
      {R"(["w", 1, 2])", "invalid length 3, expected struct PartParameter with 4 elements"},
      {R"({"name": "w", "value": 1e39, "min": 0, "max": 1})", "invalid value: floating point `1e+39`, expected f32"},
      {R"({"name": "w", "value": "1", "min": 0, "max": 1})", R"(invalid type: string "1", expected f32)"},
      {R"({"name": "w", "min": 0, "max": 1})", "missing field `value`"},
  });
  const std::string diff = R"({"fromVersion":1,"toVersion":2,"partChanges":[],"trianglesBefore":4294967295,)"
                           R"("trianglesAfter":0,"materialsBefore":1,"materialsAfter":1,"removedParts":[],"addedParts":[]})";
  expect_round_trip<VisualDiff>(diff);
  const auto d = [&](const char* value) { return s(with(OJson::parse(diff), "trianglesBefore", value)); };
  expect_both<VisualDiff>({
      {d("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {d("-1"), "invalid value: integer `-1`, expected u32"},
      {d("1200.5"), "invalid type: floating point `1200.5`, expected u32"},
      {s(values_of(OJson::parse(diff), 8)), "invalid length 8, expected struct VisualDiff with 9 elements"},
  });
}

// ---- intent, readiness, gate, critiques -------------------------------------------------

const char* const kShape = R"({"silhouette":"round","primaryForms":["body"],"secondaryForms":[],"tertiaryDetail":[],)"
                           R"("proportionStyle":"chunky","symmetry":"bilateral","visualWeight":"low",)"
                           R"("centerOfMass":"centre","recognizableFeatures":[],"mustPreserve":[],"avoid":[]})";

TEST(IntentRecords, ElevenRequiredKeysEach) {
  const std::string intent = std::string(R"({"assetType":"creature","role":"pet","style":"toon","shapeLanguage":)") +
                             kShape +
                             R"(,"surfaceLanguage":[],"target":"mobile","visualPriority":"face","polyPriority":"low",)"
                             R"("scale":"small","referenceGuidance":[],"constraints":[]})";
  expect_round_trip<AssetIntent>(intent);
  expect_round_trip<ShapeLanguage>(kShape);
  expect_both<AssetIntent>({
      {s(with(OJson::parse(intent), "shapeLanguage", "null")), "invalid type: null, expected struct ShapeLanguage"},
      {s(with(OJson::parse(intent), "shapeLanguage", s(values_of(OJson::parse(kShape), 11)))), kOk},
      {s(values_of(OJson::parse(intent), 11)), kOk},
      {s(values_of(OJson::parse(intent), 10)), "invalid length 10, expected struct AssetIntent with 11 elements"},
      {s(without(OJson::parse(intent), {"role", "constraints"})), "missing field `role`"},
      {"{}", "missing field `assetType`"},
      {s(without(OJson::parse(intent), {"constraints"})), "missing field `constraints`"},
      {s(with(OJson::parse(intent), "shapeLanguage", "{}")), "missing field `silhouette`"},
      {s(with(OJson::parse(intent), "surfaceLanguage", "[]")), kOk},
      {s(with(OJson::parse(intent), "surfaceLanguage", "null")), "invalid type: null, expected a sequence"},
      {s(with(OJson::parse(intent), "surfaceLanguage", "[1]")), "invalid type: integer `1`, expected a string"},
      {s(with(without(OJson::parse(intent), {"assetType"}), "AssetType", R"("prop")")), "missing field `assetType`"},
      {s(with(OJson::parse(intent), "assetType", R"("weapon")")), kOk},
      {s(with(OJson::parse(intent), "assetType", R"("sword")")),
       "unknown variant `sword`, expected one of `model`, `prop`, `character`, `creature`, `environment`, `weapon`, "
       "`vehicle`, `building`, `rig`, `animation`, `material`, `variant`, `optimization`, `export`, `generic`"},
      {"[]", "invalid length 0, expected struct AssetIntent with 11 elements"},
  });
  OJson twelve = values_of(OJson::parse(intent), 11);
  twelve.push_back("x");
  EXPECT_EQ(read_text<AssetIntent>(s(twelve)), "trailing characters");
  EXPECT_EQ(read_text<AssetIntent>(R"({"role": "a", "role": "a"})"), "duplicate field `role`");
  expect_both<ShapeLanguage>({
      {s(with(OJson::parse(kShape), "symmetry", "true")), "invalid type: boolean `true`, expected a string"},
      {s(values_of(OJson::parse(kShape), 10)), "invalid length 10, expected struct ShapeLanguage with 11 elements"},
      {"[]", "invalid length 0, expected struct ShapeLanguage with 11 elements"},
  });
}

TEST(ReadinessRecords, ChecksAreThreeElementArrays) {
  const std::string report = R"({"verdict":"ready","checks":[["tris",true,"ok"]],"profile":"boss",)"
                             R"("collision":{"mode":"none","note":""},)"
                             R"("orientation":{"up":"+Y","forward":"-Z","floorAligned":true,"scaleNormalized":true}})";
  expect_round_trip<RobloxReadyReport>(report);
  EXPECT_EQ(codec::write_json(*codec::read_json<RobloxReadyReport>(report)), report);
  const auto r = [&](const char* key, const char* value) { return s(with(OJson::parse(report), key, value)); };
  expect_both<RobloxReadyReport>({
      {r("checks", R"([["tris", true]])"), "invalid length 2, expected a tuple of size 3"},
      {r("checks", R"([{"name": "tris"}])"), "invalid type: map, expected a tuple of size 3"},
      {r("verdict", R"("maybe")"), "unknown variant `maybe`, expected `ready` or `not_ready`"},
      {r("collision", R"({"mode": "mesh", "note": ""})"),
       "unknown variant `mesh`, expected one of `auto_simple`, `box`, `sphere`, `capsule`, `custom_simple`, `none`"},
      {s(without(OJson::parse(report), {"orientation"})), "missing field `orientation`"},
      {r("checks", "[]"), kOk},
      {r("checks", R"([["pivot_origin", true, "at the base"]])"), kOk},
      {r("collision", R"(["box", "a box"])"), kOk},
      {r("collision", R"({"mode": {"box": null}, "note": ""})"), kOk},
      {r("orientation", R"({"up": "+Y", "forward": "-Z", "floorAligned": "true", "scaleNormalized": true})"),
       R"(invalid type: string "true", expected a boolean)"},
      {r("verdict", R"("ready")"), kOk},
  });
  EXPECT_EQ(read_text<RobloxReadyReport>(r("checks", R"([["tris", true, "ok", 1]])")), "trailing characters");
  EXPECT_EQ(read_tree<RobloxReadyReport>(r("checks", R"([["tris", true, "ok", 1]])")),
            "invalid length 4, expected fewer elements in array");
  expect_round_trip<RobloxAssetProfile>(s(test::roblox_profile_object()));
  expect_both<RobloxAssetProfile>({
      {s(without(test::roblox_profile_object(), {"notes"})), "missing field `notes`"},
      {s(values_of(test::roblox_profile_object(), 8)),
       "invalid length 8, expected struct RobloxAssetProfile with 9 elements"},
      {s(with(test::roblox_profile_object(), "maxTriangles", "4294967295")), kOk},
      {s(with(test::roblox_profile_object(), "maxTriangles", "4294967296")),
       "invalid value: integer `4294967296`, expected u32"},
      {s(with(test::roblox_profile_object(), "maxTriangles", "-1")), "invalid value: integer `-1`, expected u32"},
      {s(with(test::roblox_profile_object(), "maxTriangles", "4000.5")),
       "invalid type: floating point `4000.5`, expected u32"},
      {s(with(test::roblox_profile_object(), "extra", "{}")), kOk},
  });
  EXPECT_EQ(codec::write_json(*codec::read_json<RobloxReadyReport>(r("checks", "[]"))).find(R"("checks":[])"),
            std::string(R"({"verdict":"ready",)").size());
}

TEST(ReviewRecords, GateReportAndCritiques) {
  const std::string gate = R"({"verdict":"fail","checks":[{"name":"n","passed":false,"warning":false,"detail":""}],)"
                           R"("createdAt":"t"})";
  expect_round_trip<AssetGateReport>(gate);
  expect_both<AssetGateReport>({
      {R"({"verdict": "fail", "checks": [{"name": "n", "passed": false, "detail": ""}], "createdAt": "t"})",
       "missing field `warning`"},
      {R"({"verdict": "passed", "checks": [], "createdAt": "t"})",
       "unknown variant `passed`, expected one of `pass`, `pass_with_warnings`, `fail`"},
      {R"({"verdict": "pass", "checks": []})", "missing field `createdAt`"},
      {R"(["pass", []])", "invalid length 2, expected struct AssetGateReport with 3 elements"},
      {R"({"verdict": {"fail": null}, "checks": [["n", false, false, ""]], "createdAt": ""})", kOk},
      {R"({"verdict": {"fail": true}, "checks": [], "createdAt": ""})", "invalid type: boolean `true`, expected unit"},
      {R"({"verdict": "pass", "checks": [["n", false, false]], "createdAt": ""})",
       "invalid length 3, expected struct GateCheck with 4 elements"},
  });
  EXPECT_EQ(*codec::read_json<AssetGateReport>(R"({"verdict":"fail","checks":[["n",false,false,""]],"createdAt":"t"})"),
            *codec::read_json<AssetGateReport>(gate));
  const std::string v2 = R"({"overall":"warning","categories":[{"category":"target_engine_fit","rating":"poor",)"
                         R"("reason":"r","structural":true}],"views":["front"],"subjectiveSuggestions":[],)"
                         R"("structuralProblems":[],"source":"model","usedScreenshot":false})";
  expect_round_trip<VisualCritiqueV2>(v2);
  expect_both<VisualCritiqueV2>({
      {s(with(OJson::parse(v2), "overall", R"("bad")")),
       "unknown variant `bad`, expected one of `good`, `warning`, `poor`"},
      {s(without(OJson::parse(v2), {"usedScreenshot"})), "missing field `usedScreenshot`"},
      {s(with(OJson::parse(v2), "categories", R"([["silhouette", "good", "r"]])")),
       "invalid length 3, expected struct CategoryRating with 4 elements"},
      {s(with(OJson::parse(v2), "categories", R"([["silhouette", "good", "r", false]])")), kOk},
      {s(with(OJson::parse(v2), "categories", R"([["style", "good", "r", false]])")),
       "unknown variant `style`, expected one of `silhouette`, `proportions`, `style_match`, `materials`, "
       "`detail_density`, `readability`, `reference_match`, `target_engine_fit`"},
      {s(with(OJson::parse(v2), "categories", R"([["STYLE_MATCH", "good", "r", false]])")),
       "unknown variant `STYLE_MATCH`, expected one of `silhouette`, `proportions`, `style_match`, `materials`, "
       "`detail_density`, `readability`, `reference_match`, `target_engine_fit`"},
      {s(with(OJson::parse(v2), "overall", R"({"poor": null})")), kOk},
      {s(with(OJson::parse(v2), "overall", R"({"poor": 1})")), "invalid type: integer `1`, expected unit"},
  });
  const std::string critique = R"({"overall":"o","silhouette":"s","proportions":"p","styleMatch":"m",)"
                               R"("readability":"r","robloxAppropriateness":"a","notes":[],"source":"heuristic"})";
  expect_round_trip<AssetCritique>(critique);
  expect_both<AssetCritique>({
      {s(without(OJson::parse(critique), {"robloxAppropriateness"})), "missing field `robloxAppropriateness`"},
      {s(values_of(OJson::parse(critique), 7)), "invalid length 7, expected struct AssetCritique with 8 elements"},
      {s(with(OJson::parse(critique), "notes", "null")), "invalid type: null, expected a sequence"},
      {s(with(OJson::parse(critique), "overall", R"("so-so")")), kOk},
  });
}

// ---- the session --------------------------------------------------------------------------

const char* const kDefaulted[] = {"generationMode", "intent", "shapeLanguage", "partGraph", "modelingStrategy",
                                  "characterProfile", "semanticModifications", "critiqueV2", "robloxReady",
                                  "robloxReadyVersion", "visualDiffs", "refineRounds"};

TEST(Asset3dSessionRecord, TheTwelveDefaultedKeysMayBeAbsent) {
  expect_round_trip<Asset3dSession>(s(asset_session_object()));
  OJson bare = asset_session_object();
  for (const char* k : kDefaulted) bare.erase(k);
  for (const char* k : {"taskId", "currentVersion", "approvedVersion", "critique", "gate"}) bare.erase(k);
  ASSERT_EQ(bare.size(), 14u);
  auto session = codec::read_json<Asset3dSession>(s(bare));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->generation_mode, AssetGenerationMode::Guided);
  EXPECT_TRUE(session->part_graph.parts.empty());
  EXPECT_EQ(session->refine_rounds, 0);
  const std::string out = codec::write_json(*session);
  EXPECT_NE(out.find(R"("critique":null,"gate":null,"generationMode":"guided","intent":null,"shapeLanguage":null,)"
                     R"("partGraph":{"parts":[]},"modelingStrategy":null,"characterProfile":null,)"
                     R"("semanticModifications":[],"critiqueV2":null,"robloxReady":null,"robloxReadyVersion":null,)"
                     R"("visualDiffs":[],"refineRounds":0,"memoryUsed":["house style"])"),
            std::string::npos)
      << out;
}

TEST(Asset3dSessionRecord, FieldValuesOnBothReaders) {
  const auto w = [](const char* key, const char* value) { return s(with(asset_session_object(), key, value)); };
  expect_both<Asset3dSession>({
      {w("generationMode", R"({"polished": null})"), kOk},
      {w("modelingStrategy", "null"), kOk},
      {w("modelingStrategy", R"("Hybrid")"),
       "unknown variant `Hybrid`, expected one of `primitive_assembly`, `procedural_mesh`, `curve_based`, "
       "`modifier_based`, `hybrid`"},
      {w("characterProfile", "null"), kOk},
      {w("stage", R"("gate_passed")"), kOk},
      {w("stage", R"("cancelled")"), kOk},
      {w("refineRounds", "255"), kOk},
      {w("refineRounds", "256"), "invalid value: integer `256`, expected u8"},
      {w("refineRounds", "-1"), "invalid value: integer `-1`, expected u8"},
      {w("taskClass", R"("3")"), R"(invalid type: string "3", expected u8)"},
      {w("currentVersion", "4294967295"), kOk},
      {w("currentVersion", "7"), kOk},
      {w("currentVersion", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {w("log", "[]"), kOk},
      {s(without(asset_session_object(), {"log"})), "missing field `log`"},
      {s(without(asset_session_object(), {"assetId", "log"})), "missing field `assetId`"},
      {w("memoryUsed", "null"), "invalid type: null, expected a sequence"},
      {w("partGraph", "null"), "invalid type: null, expected struct AssetPartGraph"},
      {w("shapeLanguage", s(OJson::parse(kShape)).c_str()), kOk},
      {w("extra", R"([1, {"a": null}])"), kOk},
      {s(values_of(asset_session_object(), 31)), kOk},
      {s(values_of(asset_session_object(), 14)),
       "invalid length 14, expected struct Asset3dSession with 31 elements"},
      {s(values_of(asset_session_object(), 15)),
       "invalid length 27, expected struct Asset3dSession with 31 elements"},
      {s(values_of(asset_session_object(), 26)),
       "invalid length 27, expected struct Asset3dSession with 31 elements"},
      {s(values_of(asset_session_object(), 30)),
       "invalid length 30, expected struct Asset3dSession with 31 elements"},
  });
  OJson long_form = values_of(asset_session_object(), 31);
  long_form.push_back(1);
  EXPECT_EQ(read_text<Asset3dSession>(s(long_form)), "trailing characters");
  const std::string twice = R"({"critique": null, "critique": null, )" + s(asset_session_object()).substr(1);
  EXPECT_EQ(read_text<Asset3dSession>(twice), "duplicate field `critique`");
  auto polished = codec::read_json<Asset3dSession>(w("generationMode", R"({"polished": null})"));
  EXPECT_NE(codec::write_json(*polished).find(R"("generationMode":"polished")"), std::string::npos);
  auto extra = codec::read_json<Asset3dSession>(w("extra", "[1]"));
  EXPECT_EQ(codec::write_json(*extra).find("extra"), std::string::npos);
}

TEST(Asset3dSessionRecord, IndentedLayout) {
  Asset3dSession session;
  session.project_id = "p1";
  session.log = {"a"};
  session.spec.dimensions = Dimensions{1.5f, 2, 0.25f};
  const std::string pretty = codec::write_json_pretty(session);
  EXPECT_EQ(pretty.substr(0, 40), "{\n  \"projectId\": \"p1\",\n  \"assetId\": \"\",\n");
  EXPECT_NE(pretty.find("\n  \"spec\": {\n    \"id\": \"\",\n"), std::string::npos);
  EXPECT_NE(pretty.find("\"dimensions\": [\n      1.5,\n      2.0,\n      0.25\n    ],"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"versions\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"partGraph\": {\n    \"parts\": []\n  },\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"log\": [\n    \"a\"\n  ],\n"), std::string::npos);
  EXPECT_EQ(pretty.back(), '}');
  EXPECT_EQ(pretty.substr(pretty.size() - 20), "\n  \"updatedAt\": \"\"\n}");
  EXPECT_EQ(*codec::read_json<Asset3dSession>(pretty), session);
}

// ---- the catalogue ------------------------------------------------------------------------

TEST(CatalogRecords, EntriesAndTheCatalogue) {
  expect_round_trip<CatalogEntry>(s(catalog_entry_object()));
  const auto e = [](const char* key, const char* value) { return s(with(catalog_entry_object(), key, value)); };
  expect_both<CatalogEntry>({
      {s(without(catalog_entry_object(), {"kind"})), kOk},
      {e("kind", R"("model3d")"),
       "unknown variant `model3d`, expected one of `model`, `sound`, `icon`, `image`, `ui_component`, `material`, "
       "`animation`, `template`"},
      {e("status", R"("exported")"),
       "unknown variant `exported`, expected one of `draft`, `approved`, `roblox_ready`, `failed`"},
      {e("status", R"("robloxReady")"),
       "unknown variant `robloxReady`, expected one of `draft`, `approved`, `roblox_ready`, `failed`"},
      {e("status", R"({"roblox_ready": null})"), kOk},
      {s(without(catalog_entry_object(), {"thumbnail", "variantOf"})), kOk},
      {s(without(catalog_entry_object(), {"animations"})), "missing field `animations`"},
      {s(without(catalog_entry_object(), {"tags"})), "missing field `tags`"},
      {s(without(catalog_entry_object(), {"assetType"})), "missing field `assetType`"},
      // The key matcher is exact: `Status` is an unknown key, skipped.
      {s(with(without(catalog_entry_object(), {"status"}), "Status", R"("draft")")), "missing field `status`"},
      {e("comment", R"({"any": [1]})"), kOk},
      {e("version", "4294967295"), kOk},
      {e("version", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {e("version", "-1"), "invalid value: integer `-1`, expected u32"},
      {e("version", "2.0"), "invalid type: floating point `2.0`, expected u32"},
      {e("rigged", "1"), "invalid type: integer `1`, expected a boolean"},
      {s(values_of(catalog_entry_object(), 18)), kOk},
      {s(values_of(catalog_entry_object(), 17)), "invalid length 17, expected struct CatalogEntry with 18 elements"},
      {s(values_of(catalog_entry_object(), 3)), "invalid length 4, expected struct CatalogEntry with 18 elements"},
      {s(values_of(catalog_entry_object(), 2)), "invalid length 2, expected struct CatalogEntry with 18 elements"},
      {"true", "invalid type: boolean `true`, expected struct CatalogEntry"},
  });
  EXPECT_EQ(read_text<CatalogEntry>(e("kind", "null")), "expected value");
  EXPECT_EQ(read_text<CatalogEntry>(R"({"st\u0061tus": "draft", )" +
                                    s(without(catalog_entry_object(), {"status"})).substr(1)),
            kOk);
  const std::string no_kind = codec::write_json(*codec::read_json<CatalogEntry>(
      s(without(catalog_entry_object(), {"kind", "thumbnail", "variantOf"}))));
  EXPECT_NE(no_kind.find(R"("name":"Dragon","kind":"model","assetType":"creature","thumbnail":null,"version":1)"),
            std::string::npos);
  EXPECT_NE(no_kind.find(R"("target":"Mobile","variantOf":null,"createdAt")"), std::string::npos);
  EXPECT_EQ(read_text<CatalogEntry>(R"({"variantOf": null, )" + s(catalog_entry_object()).substr(1)),
            "duplicate field `variantOf`");

  expect_both<AssetCatalog>({
      {R"({"entries": []})", kOk},
      {"{}", "missing field `entries`"},
      {"[[]]", kOk},
      {"[]", "invalid length 0, expected struct AssetCatalog with 1 element"},
      {"null", "invalid type: null, expected struct AssetCatalog"},
  });
  const std::string two = R"({"entries":[)" + s(catalog_entry_object()) + "," + s(catalog_entry_object()) + "]}";
  auto catalog = codec::read_json<AssetCatalog>(two);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->entries.size(), 2u);
  EXPECT_EQ(codec::write_json(AssetCatalog{}), R"({"entries":[]})");
  EXPECT_EQ(codec::write_json_pretty(AssetCatalog{}), "{\n  \"entries\": []\n}");
}

// ---- enumerations ------------------------------------------------------------------------

TEST(Asset3dEnums, OrdinalsAndTheTwoValueWording) {
  EXPECT_EQ(*codec::parse_enum<ModificationClass>("remove_part"), ModificationClass{5});
  EXPECT_FALSE(codec::parse_enum<ModificationKind>("remove_part"));
  EXPECT_EQ(*codec::parse_enum<ModelingStrategy>("hybrid"), ModelingStrategy{4});
  EXPECT_EQ(*codec::parse_enum<AssetVersionStatus>("interrupted"), AssetVersionStatus{6});
  EXPECT_EQ(*codec::parse_enum<AssetVersionStatus>("approved"), AssetVersionStatus{2});
  EXPECT_EQ(*codec::parse_enum<CatalogStatus>("approved"), CatalogStatus{1});
  EXPECT_EQ(*codec::parse_enum<ReadyVerdict>("not_ready"), ReadyVerdict{1});
  EXPECT_EQ(*codec::parse_enum<CollisionMode>("none"), CollisionMode{5});
  EXPECT_EQ(*codec::parse_enum<AssetProfileKind>("pet"), AssetProfileKind{3});
  EXPECT_EQ(*codec::parse_enum<CritiqueCategory>("target_engine_fit"), CritiqueCategory{7});
  EXPECT_EQ(*codec::parse_enum<CritiqueCategory>("readability"), CritiqueCategory{5});
  EXPECT_EQ(*codec::parse_enum<AssetKind>("model"), AssetKind{0});
  EXPECT_EQ(*codec::parse_enum<Budget>("low"), Budget{0});
  EXPECT_EQ(*codec::parse_enum<Asset3dStage>("failed"), Asset3dStage{10});
  EXPECT_EQ(*codec::parse_enum<AssetGenerationMode>("guided"), AssetGenerationMode{1});
  EXPECT_EQ(*codec::parse_enum<DetailLevel>("tertiary"), DetailLevel{2});
  EXPECT_EQ(*codec::parse_enum<ReferenceKind>("text_reference"), ReferenceKind{4});
  EXPECT_EQ(*codec::parse_enum<BlenderEngineState>("update_available"), BlenderEngineState{9});
  EXPECT_EQ(codec::parse_enum<ReadyVerdict>("yes").error().message,
            "unknown variant `yes`, expected `ready` or `not_ready`");
  EXPECT_EQ(codec::parse_enum<BlenderMode>("cloud").error().message,
            "unknown variant `cloud`, expected `managed` or `existing`");
  EXPECT_EQ(codec::enum_debug(Budget::High), "High");
  EXPECT_EQ(codec::enum_debug(CriticRating::Warning), "Warning");
  EXPECT_EQ(codec::enum_debug(GateVerdict::PassWithWarnings), "PassWithWarnings");
  EXPECT_EQ(codec::enum_debug(TargetPlatform::Pc), "Pc");
}

// ---- replies to the UI -----------------------------------------------------------------------

TEST(Asset3dReplies, TheSessionViewEndsWithRuntimeAndManifest) {
  Asset3dSessionView view{*codec::read_json<Asset3dSession>(s(asset_session_object())), {}, std::nullopt};
  const std::string session = codec::write_json(view.session);
  const std::string out = codec::write_json(view);
  ASSERT_EQ(out.substr(0, session.size() - 1), session.substr(0, session.size() - 1));
  EXPECT_EQ(out.substr(session.size() - 1),
            R"(,"runtime":{"state":"not_installed","mode":"managed","version":null,"executable":null,)"
            R"("managedAvailable":false,"discovered":[],"storageMb":0,"keepWarmMinutes":0,"message":null,)"
            R"("license":"","licenseUrl":"","installRefusal":null,"isManaged":false},"manifest":null})");
  view.manifest = ExportSummary{"Dragon", std::string(asset_type_label(AssetType::Generic)), "", Dimensions{1, 2, 3},
                                1, 2, true, {}, 1, "Workspace or ReplicatedStorage", "t"};
  const auto keys = nlohmann::ordered_json::parse(codec::write_json(view));
  std::vector<std::string> names;
  for (const auto& [k, v] : keys.items()) names.push_back(k);
  ASSERT_EQ(names.size(), 33u);
  EXPECT_EQ(names.front(), "projectId");
  EXPECT_EQ(names[30], "updatedAt");
  EXPECT_EQ(names[31], "runtime");
  EXPECT_EQ(names[32], "manifest");
  EXPECT_EQ(keys["manifest"].dump(),
            R"({"assetName":"Dragon","assetType":"Model","exportPath":"","dimensions":[1.0,2.0,3.0],"triangles":1,)"
            R"("materials":2,"rigged":true,"animations":[],"sourceVersion":1,)"
            R"("recommendedDestination":"Workspace or ReplicatedStorage","createdAt":"t"})");
  EXPECT_EQ(codec::to_value(view), keys);
}

TEST(Asset3dReplies, LabelsNoticeAndTheJobFile) {
  EXPECT_EQ(asset_type_label(AssetType::Model), "Model");
  EXPECT_EQ(asset_type_label(AssetType::Optimization), "Optimization");
  EXPECT_EQ(asset_type_label(AssetType::Export), "Export");
  EXPECT_EQ(asset_type_label(AssetType::Generic), "Model");
  EXPECT_EQ(codec::write_json(ThirdPartyNotice{"Blender", std::nullopt, "GPL", "u", "n", "t"}),
            R"({"name":"Blender","version":null,"license":"GPL","licenseUrl":"u","note":"n","updatedAt":"t"})");
  EXPECT_EQ(codec::write_json(BlenderCandidate{"/usr/bin/blender", "4.2", true}),
            R"({"executable":"/usr/bin/blender","version":"4.2","supported":true})");
  WorkerJob job{"j1", "tok", "/a", "build", {}, std::nullopt, std::nullopt};
  EXPECT_EQ(codec::write_json(job), R"({"jobId":"j1","token":"tok","assetDir":"/a","kind":"build","operations":[]})");
  job.operations.push_back({"add_cube", {{"size", 2.0}, {"id", "body"}, {"at", {0, 1, 0}}}});
  job.render = WorkerRender{512, {{"side", Dimensions{0, 90, 0}}, {"front", Dimensions{0, 0, 0}}}};
  job.export_ = WorkerExport{"glb", "Dragon"};
  EXPECT_EQ(codec::write_json(job),
            R"({"jobId":"j1","token":"tok","assetDir":"/a","kind":"build","operations":[{"op":"add_cube",)"
            R"("at":[0,1,0],"id":"body","size":2.0}],"render":{"resolution":512,"angles":{"front":[0.0,0.0,0.0],)"
            R"("side":[0.0,90.0,0.0]}},"export":{"format":"glb","name":"Dragon"}})");
}

}  // namespace
}  // namespace zelvador::asset3d
