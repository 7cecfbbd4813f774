// The guide an agent reads before writing a clip. Its numbers come from the
// same tables the reader, the checks and the baking use.
#include <fmt/format.h>

#include "animation_workshop/tools.hpp"

namespace zelvador::animation_workshop {

namespace {

// This is a fmt template, not finished text. Single braces mark the fields joints, priorities, fps
// and max_keys; braces meant for the reader are doubled, so the JSON example comes out with single
// ones. A closing parenthesis followed directly by a double quote would end the literal. The
// duration range, the 10 to 60 frames, the ease names and the joint count are plain words here and
// have to be edited along with the code. In the crouch pose, 70 - 110 + 40 is 0, which is what
// keeps the feet flat.
constexpr std::string_view kGuide = R"(# Animating the Roblox R15 character in Quorvane

The character stands on the ground (y = 0), about 5.5 studs tall, looking towards -Z; its left is -X, its right +X. You pose its 15 joints at key moments; Quorvane eases between them, checks the result and renders pictures.

## Joints and what each angle does

rot is [x, y, z] in degrees, relative to standing at rest ([0,0,0] everywhere is standing straight, arms down). Angles are turned like `CFrame.Angles` (z, then y, then x) and eased axis by axis, so Root x from 0 to 360 is exactly one flip. pos is [x, y, z] in studs, only for Root (y+ up, z- forward, x+ to its right).

{joints}
Handy poses:
- arms forward: both Shoulders x 90; arms up: x 180; T-pose: LeftShoulder z -90, RightShoulder z 90
- crouch: Root pos y -0.85, both Hips x 70, both Knees x -110, Ankles x 40 (the feet stay flat), Waist x -15
- tuck (in the air): Hips x 110, Knees x -130, Waist x -20, Shoulders x 60, Elbows x 90
- looking at an opponent while turned: turn the body with Root y and counter it with Neck y

## Clip format (the `clip` argument)

Send it as JSON, without the // comments:

```
{{
  "name": "Ninja backflip",
  "duration": 1.4,            // seconds, 0.1 to 30
  "loop": false,              // true: plays again and again ("looped" works too)
  "priority": "Action",       // {priorities}
  "fps": {fps},                 // 10 to 60 frames are baked per second
  "keys": [
    {{ "time": 0, "label": "ready",
      "pose": {{ "Root": {{ "rot": [0, 0, 0], "pos": [0, 0, 0] }}, "LeftShoulder": {{ "rot": [0, 0, -10] }} }} }},
    {{ "time": 0.3, "label": "anticipation", "ease": "in_out",
      "pose": {{ "Root": {{ "rot": [-10, 0, 0], "pos": [0, -0.85, 0] }} }} }},
    {{ "time": 0.5, "ease": "out",
      "pose": {{ "Root": {{ "rot": [90, 0, 0], "pos": [0, 2.5, 0], "ease": "linear" }} }} }}
  ]
}}
```

- A key poses only the joints it names; each joint, and its rot and pos apart, eases from its own previous key to its next.
- A joint never keyed stays at rest; key every joint that moves at the first key, so the start pose is explicit.
- ease, on a key or on one joint in it, shapes the way to the next key: linear, constant, in, out, in_out (the default), back_out (overshoots then settles), elastic_out, bounce_out.
- Joint names are the Motor6D names or the part they move (LeftUpperArm = LeftShoulder).
- At most {max_keys} joint keys: pose the key moments, not every frame.

## Making it look professional

1. Plan the key poses like an animator: ready, anticipation (a small move the opposite way), the action, the follow-through, the settle. Write them in "label".
2. Timing sells weight: the anticipation slower (in_out), the action fast (out from the anticipation, or linear in the air), the settle slower. A fast move takes 0.1 to 0.25 s.
3. Silhouette: every key pose reads clearly from the side. Push poses further than feels natural.
4. The whole body takes part: the hips lead, the chest follows (Waist), then the head (Neck), then the arms and hands (Wrist), each offset by 0.03 to 0.08 s (overlapping action).
5. Arcs: hands and body travel in curves. Add a middle key to bend a path.
6. Contact: the feet stay on the ground (y = 0) and never sink in. When the body drops, lower Root pos y and bend the Hips (x+) and Knees (x-) together.
7. Jumps and flips: crouch, push off (legs straighten, Root pos y rises fast, ease out), tuck at the top, untuck before landing, land with bent knees, rise. The highest point is about half-way through the air time. Backflip: Root rot x goes 0 to 360 in the air (+x backwards; a front flip is 0 to -360), Root pos y follows a hop of about 3 to 5 studs, tuck in the middle, spin fastest while tucked.
8. Loops (idle, walk, run, dance): the end returns to the start by itself. A walk takes about 1 s per cycle, a run about 0.6 s; the legs move opposite to the arms; the hips dip when a foot lands.
9. Hands never go through the torso: lift the arm (Shoulder x or z) before bending the elbow across the body.

## Your workflow

1. Call `animation_build` with a name and the clip.
2. Read the report and look at the pictures: one row seen from the side, one from three-quarter front; left limbs are blue, right limbs orange, the face is the dark plate.
3. Fix what is wrong with `animation_build` again (`base_job_id` = the previous id, sending the whole corrected clip). Fix every warning unless it is intended (then say why).
4. When it looks right, call `animation_present` with the job id and wait for the user's answer.

Aim for 2 or 3 builds, not more than 5.
)";

}  // namespace

// Builds the text anew on each call: first the two lists from the tables, then the template filled
// with them. A joint or priority added to its table appears here without an edit.
std::string animation_guide_text() {
  std::string joints;
  // One list line per joint in table order, such as "- Neck (moves Head): the head. x+ looks
  // up...". Each line ends in a newline, and the last one together with the template's own leaves
  // an empty line before "Handy poses".
  for (const auto& j : R15_JOINTS) joints += fmt::format("- {} (moves {}): {}\n", j.name, j.part1, j.description);
  std::string priorities;
  // Joined with separators in between only, since the list stands inside a comment on a single
  // line of the example.
  for (auto p : kPriorities) {
    if (!priorities.empty()) priorities += ", ";
    priorities += p;
  }
  // fmt::runtime puts off the check of the template to this call, so a stray brace or an unknown
  // field name throws fmt::format_error here instead of stopping the build. The names given to
  // fmt::arg must match the fields in the template. Inserted text is not scanned for fields again,
  // so braces in a joint description would come out as they are. With the present constants fps
  // reads 30 and max_keys 400.
  return fmt::format(fmt::runtime(kGuide), fmt::arg("joints", joints), fmt::arg("priorities", priorities),
                     fmt::arg("fps", kDefaultFps), fmt::arg("max_keys", kMaxJointKeys));
}

}  // namespace zelvador::animation_workshop
