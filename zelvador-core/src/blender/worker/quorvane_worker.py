# Quorvane's worker inside headless Blender: reads one job of plain data
# (never code), builds the asset from the listed operations, saves it,
# renders previews, exports it and writes result.json.
import json
import math
import os
import sys
import traceback

import bpy
from mathutils import Vector

MAX_OPERATIONS = 400
MAX_PREVIEW_PX = 1024
PRIMITIVES = ("cube", "uv_sphere", "ico_sphere", "cylinder", "cone", "plane", "torus")
MODIFIERS = ("mirror", "subsurf", "bevel", "solidify", "decimate")
ALLOWED_OPS = ("create_scene", "create_primitive", "transform", "duplicate", "join", "parent", "add_modifier",
               "apply_modifiers", "create_material", "assign_material", "create_armature", "bind_rig",
               "create_animation", "optimize", "set_object_id")


class WorkerError(Exception):
    pass


def say(text):
    print("QUOR:" + text, flush=True)


# Objects are held by the object itself, never looked up by name: Blender
# renames an object when another takes its name, so a name can end up on the
# wrong part. NAMES keeps the name each id had when it was last tagged.
ID_MAP = {}
NAMES = {}
# Edits that could not apply to their object: skipped, reported, never fatal.
SKIPPED = []


def alive(obj):
    try:
        obj.name
    except ReferenceError:  # removed, for example joined into another object
        return False
    return True


def give_name(obj, wanted):
    # Its own name: a name another object holds gets "_2", "_3", ... instead
    # of letting Blender rename either of them.
    wanted = str(wanted)
    name = wanted
    n = 2
    while True:
        other = bpy.data.objects.get(name)
        if other is None or other == obj:
            break
        name = "%s_%d" % (wanted, n)
        n += 1
    obj.name = name


def tag(obj, object_id):
    obj["qv_object_id"] = object_id
    ID_MAP[object_id] = obj
    NAMES[object_id] = obj.name


def find(object_id):
    obj = ID_MAP.get(object_id)
    if obj is None or not alive(obj):
        raise WorkerError("unknown object id %r" % (object_id,))
    return obj


def skip(text):
    SKIPPED.append(text)
    say("skipped: " + text)


def find_material(material_id):
    for mat in bpy.data.materials:
        if mat.get("qv_material_id") == material_id:
            return mat
    raise WorkerError("unknown material id %r" % (material_id,))


def _safe_path(asset_dir, relative):
    base = os.path.realpath(asset_dir)
    target = os.path.realpath(os.path.join(base, relative))
    if target != base and not target.startswith(base + os.sep):
        raise WorkerError("path escapes the asset workspace: %r" % (relative,))
    return target


def _srgb_to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def _hex_to_rgba(text, alpha):
    # A hex colour is as shown on screen; Blender's colours (and the export's
    # baseColorFactor) are linear light.
    rest = str(text).lstrip("#")
    if len(rest) != 6:
        return (0.8, 0.8, 0.8, alpha)
    return tuple(_srgb_to_linear(int(rest[i:i + 2], 16) / 255.0) for i in (0, 2, 4)) + (alpha,)


def vec3(value, default):
    v = default if value is None else value
    return (float(v[0]), float(v[1]), float(v[2]))


def select_only(*objects):
    bpy.ops.object.select_all(action="DESELECT")
    for obj in objects:
        obj.select_set(True)
    bpy.context.view_layer.objects.active = objects[-1]


def purge_unused():
    # The start-up file's data (its material, the grease-pencil stroke
    # material, meshes of the removed objects) must not count as the asset's.
    for collection in (bpy.data.meshes, bpy.data.grease_pencils, bpy.data.curves, bpy.data.cameras,
                       bpy.data.lights, bpy.data.armatures, bpy.data.actions, bpy.data.materials):
        for block in list(collection):
            if block.users == 0:
                collection.remove(block)


def op_create_scene(op):
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    purge_unused()
    bpy.context.scene.unit_settings.system = op.get("units", "METRIC")


def op_create_primitive(op):
    kind = op["primitive"]
    if kind not in PRIMITIVES:
        raise WorkerError("primitive %r not allowed" % (kind,))
    object_id = op["id"]
    location = vec3(op.get("location"), (0, 0, 0))
    size = float(op.get("size", 1.0))
    depth = float(op.get("depth", size))
    vertices = int(op.get("vertices", 24))
    mesh = bpy.ops.mesh
    if kind == "cube":
        mesh.primitive_cube_add(size=size, location=location)
    elif kind == "uv_sphere":
        mesh.primitive_uv_sphere_add(radius=size / 2, segments=int(op.get("segments", 16)),
                                     ring_count=int(op.get("rings", 8)), location=location)
    elif kind == "ico_sphere":
        mesh.primitive_ico_sphere_add(radius=size / 2, subdivisions=int(op.get("subdivisions", 2)), location=location)
    elif kind == "cylinder":
        mesh.primitive_cylinder_add(radius=size / 2, depth=depth, vertices=vertices, location=location)
    elif kind == "cone":
        mesh.primitive_cone_add(radius1=size / 2, depth=depth, vertices=vertices, location=location)
    elif kind == "plane":
        mesh.primitive_plane_add(size=size, location=location)
    else:
        mesh.primitive_torus_add(major_radius=size / 2, minor_radius=size / 6, location=location)
    obj = bpy.context.active_object
    give_name(obj, op.get("name", kind))
    tag(obj, object_id)


def op_transform(op):
    obj = find(op["id"])
    if op.get("location") is not None:
        obj.location = vec3(op["location"], (0, 0, 0))
    if op.get("rotation") is not None:
        r = vec3(op["rotation"], (0, 0, 0))
        obj.rotation_mode = "XYZ"
        obj.rotation_euler = tuple(math.radians(a) for a in r)
    if op.get("scale") is not None:
        s = op["scale"]
        obj.scale = (float(s),) * 3 if isinstance(s, (int, float)) else vec3(s, (1, 1, 1))


def op_duplicate(op):
    source = find(op["from"])
    copy = source.copy()
    if source.data is not None:
        copy.data = source.data.copy()
    bpy.context.collection.objects.link(copy)
    give_name(copy, op.get("name", source.name + "_dup"))
    tag(copy, op["id"])


def op_join(op):
    into = find(op["into"])
    others = [find(i) for i in op["ids"]]
    select_only(*(others + [into]))
    bpy.ops.object.join()


def op_parent(op):
    child = find(op["child"])
    child.parent = find(op["parent"])


def op_add_modifier(op):
    obj = find(op["id"])
    kind = op["modifier"]
    if kind not in MODIFIERS:
        raise WorkerError("modifier %r not allowed" % (kind,))
    if obj.type != "MESH":
        skip("%s cannot take a %s modifier (%s)" % (obj.name, kind, obj.type.lower()))
        return
    if kind == "mirror":
        mod = obj.modifiers.new("Mirror", "MIRROR")
        mod.use_axis[0] = bool(op.get("x", True))
        mod.use_axis[1] = bool(op.get("y", False))
        mod.use_axis[2] = bool(op.get("z", False))
        # Mirrored about a named object (the body), not the part's own origin.
        if op.get("mirror_object") is not None:
            mod.mirror_object = find(op["mirror_object"])
    elif kind == "subsurf":
        mod = obj.modifiers.new("Subdivision", "SUBSURF")
        mod.levels = min(int(op.get("levels", 1)), 3)
        mod.render_levels = mod.levels
    elif kind == "bevel":
        mod = obj.modifiers.new("Bevel", "BEVEL")
        mod.width = min(float(op.get("width", 0.02)), 1.0)
        mod.segments = min(int(op.get("segments", 1)), 6)
    elif kind == "solidify":
        mod = obj.modifiers.new("Solidify", "SOLIDIFY")
        mod.thickness = min(float(op.get("thickness", 0.05)), 5.0)
    else:
        mod = obj.modifiers.new("Decimate", "DECIMATE")
        mod.ratio = max(0.01, min(float(op.get("ratio", 0.5)), 1.0))


def op_apply_modifiers(op):
    obj = find(op["id"])
    select_only(obj)
    for mod in list(obj.modifiers):
        try:
            bpy.ops.object.modifier_apply(modifier=mod.name)
        except Exception as error:  # a modifier Blender cannot apply is left out
            say("modifier apply skipped: " + str(error))


def first_input(node, *names):
    for name in names:
        if name in node.inputs:
            return node.inputs[name]
    return None


def apply_pattern(mat, bsdf, op):
    surface = str(op.get("surface", "")).lower()
    pattern = str(op.get("pattern", "")).lower()
    scale = float(op.get("pattern_scale", 1.0))
    base = _hex_to_rgba(op.get("base_color", "#CCCCCC"), 1.0)
    second_text = op.get("secondary_color")
    if second_text is None:
        second_text = op.get("base_color", "#999999")
    second = _hex_to_rgba(second_text, 1.0)
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    if "textile" in surface or "fabric" in surface or "woven" in pattern:
        wave = nodes.new("ShaderNodeTexWave")
        wave.wave_type = "BANDS"
        wave.inputs["Scale"].default_value = max(2.0, scale * 3)
        mix = nodes.new("ShaderNodeMixRGB")
        mix.blend_type = "MULTIPLY"
        mix.inputs["Fac"].default_value = 0.25
        mix.inputs["Color1"].default_value = base
        wave_out = wave.outputs["Color"] if "Color" in wave.outputs else wave.outputs[0]
        links.new(wave_out, mix.inputs["Color2"])
        links.new(mix.outputs["Color"], bsdf.inputs["Base Color"])
        bsdf.inputs["Roughness"].default_value = 0.95
    elif "toon" in surface or "toon" in pattern or "magic" in surface:
        ramp = nodes.new("ShaderNodeValToRGB")
        ramp.color_ramp.interpolation = "CONSTANT"
        ramp.color_ramp.elements[0].color = second
        ramp.color_ramp.elements[1].color = base
        links.new(ramp.outputs["Color"], bsdf.inputs["Base Color"])
    elif "stone" in surface or "veined" in pattern:
        noise = nodes.new("ShaderNodeTexNoise")
        noise.inputs["Scale"].default_value = max(2.0, scale * 2)
        mix = nodes.new("ShaderNodeMixRGB")
        mix.inputs["Fac"].default_value = 0.3
        mix.inputs["Color1"].default_value = base
        mix.inputs["Color2"].default_value = second
        noise_out = noise.outputs["Fac"] if "Fac" in noise.outputs else noise.outputs[1]
        links.new(noise_out, mix.inputs["Fac"])
        links.new(mix.outputs["Color"], bsdf.inputs["Base Color"])
    elif "crystal" in surface or "faceted" in pattern:
        bsdf.inputs["Roughness"].default_value = 0.1
        if "Transmission Weight" in bsdf.inputs:
            bsdf.inputs["Transmission Weight"].default_value = 0.3


def op_create_material(op):
    material_id = op["id"]
    mat = bpy.data.materials.new(op.get("name", material_id))
    mat["qv_material_id"] = material_id
    base = _hex_to_rgba(op.get("base_color", "#CCCCCC"), float(op.get("alpha", 1.0)))
    # The plain colour the export carries (procedural nodes do not export).
    mat["qv_base_color"] = base
    mat.diffuse_color = base
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes.get("Principled BSDF")
    if bsdf is None:
        return
    bsdf.inputs["Base Color"].default_value = base
    if op.get("roughness") is not None:
        bsdf.inputs["Roughness"].default_value = float(op["roughness"])
    if op.get("metallic") is not None:
        bsdf.inputs["Metallic"].default_value = float(op["metallic"])
    if op.get("emission"):
        socket = first_input(bsdf, "Emission Color", "Emission")
        if socket is not None:
            socket.default_value = _hex_to_rgba(op["emission"], 1.0)
        if "Emission Strength" in bsdf.inputs:
            bsdf.inputs["Emission Strength"].default_value = float(op.get("emission_strength", 1.0))
    try:
        apply_pattern(mat, bsdf, op)
    except Exception as error:
        say("procedural pattern skipped: " + str(error))


def op_assign_material(op):
    obj = find(op["id"])
    mat = find_material(op["material"])
    if obj.data is None or not hasattr(obj.data, "materials"):
        skip("%s cannot take the material %s (%s)" % (obj.name, mat.name, obj.type.lower()))
        return
    obj.data.materials.clear()
    obj.data.materials.append(mat)


def op_set_object_id(op):
    obj = find(op["id"])
    obj["qv_object_id"] = op["new_id"]
    ID_MAP[op["new_id"]] = obj
    NAMES[op["new_id"]] = obj.name


def op_create_armature(op):
    bpy.ops.object.armature_add(location=vec3(op.get("location"), (0, 0, 0)))
    arm = bpy.context.active_object
    give_name(arm, op.get("name", "Armature"))
    tag(arm, op["id"])
    bpy.ops.object.mode_set(mode="EDIT")
    bones = op.get("bones") or []
    made = {}
    edit_bones = arm.data.edit_bones
    for index, spec in enumerate(bones):
        name = spec["name"]
        if index == 0:
            bone = edit_bones[0]
            bone.name = name
            bone.head = vec3(spec.get("head"), (0, 0, 0))
            bone.tail = vec3(spec.get("tail"), (0, 0, 0.3))
        else:
            bone = edit_bones.new(name)
            bone.head = vec3(spec.get("head"), (0, 0, 0))
            bone.tail = vec3(spec.get("tail"), (0, 0, 0.2))
            parent = spec.get("parent")
            if parent in made:
                bone.parent = made[parent]
        made[name] = bone
    bpy.ops.object.mode_set(mode="OBJECT")


def op_bind_rig(op):
    arm = find(op["armature"])
    mesh = find(op["mesh"])
    mesh.parent = arm
    mod = mesh.modifiers.new("Armature", "ARMATURE")
    mod.object = arm


def op_create_animation(op):
    arm = find(op["armature"])
    fps = int(op.get("fps", 24))
    scene = bpy.context.scene
    scene.render.fps = fps
    action = bpy.data.actions.new(op.get("name", "Action"))
    if arm.animation_data is None:
        arm.animation_data_create()
    arm.animation_data.action = action
    scene.frame_start = 1
    scene.frame_end = max(1, int(math.floor(float(op.get("duration", 1.0)) * fps)))
    select_only(arm)
    bpy.ops.object.mode_set(mode="POSE")
    for key in op.get("keyframes") or []:
        bone = arm.pose.bones.get(key.get("bone"))
        if bone is None:
            continue
        frame = int(key["frame"])
        if key.get("rotation") is not None:
            bone.rotation_mode = "XYZ"
            bone.rotation_euler = tuple(math.radians(a) for a in vec3(key["rotation"], (0, 0, 0)))
            bone.keyframe_insert("rotation_euler", frame=frame)
        if key.get("location") is not None:
            bone.location = vec3(key["location"], (0, 0, 0))
            bone.keyframe_insert("location", frame=frame)
    bpy.ops.object.mode_set(mode="OBJECT")
    return action.name


def op_optimize(op):
    obj = find(op["id"])
    if obj.type != "MESH":
        return
    decimate = op.get("decimate")
    if decimate is not None and decimate is not False and decimate != 0:
        mod = obj.modifiers.new("OptDecimate", "DECIMATE")
        mod.ratio = max(0.05, min(float(decimate), 1.0))
        select_only(obj)
        bpy.ops.object.modifier_apply(modifier=mod.name)
    if op.get("apply_transforms") is True:
        # Only the target: objects left selected by earlier steps keep theirs.
        select_only(obj)
        bpy.ops.object.transform_apply(location=False, rotation=True, scale=True)


HANDLERS = {
    "create_scene": op_create_scene, "create_primitive": op_create_primitive, "transform": op_transform,
    "duplicate": op_duplicate, "join": op_join, "parent": op_parent, "add_modifier": op_add_modifier,
    "apply_modifiers": op_apply_modifiers, "create_material": op_create_material,
    "assign_material": op_assign_material, "assign_material_id": op_assign_material,
    "create_armature": op_create_armature, "bind_rig": op_bind_rig, "create_animation": op_create_animation,
    "optimize": op_optimize, "set_object_id": op_set_object_id,
}


def mesh_objects():
    return [o for o in bpy.data.objects if o.type == "MESH"]


def stats():
    meshes = mesh_objects()
    triangles = 0
    vertices = 0
    materials = set()
    for obj in meshes:
        obj.data.calc_loop_triangles()
        triangles += len(obj.data.loop_triangles)
        vertices += len(obj.data.vertices)
        for slot in obj.material_slots:
            if slot.material is not None:
                materials.add(slot.material.name)
    # Distinct materials in the meshes' slots, not every material of the file.
    return {"objects": len(meshes), "vertices": vertices, "triangles": triangles, "materials": len(materials)}


def dimensions():
    lo = [1e9, 1e9, 1e9]
    hi = [-1e9, -1e9, -1e9]
    meshes = mesh_objects()
    if not meshes:
        return [0.0, 0.0, 0.0]
    for obj in meshes:
        for corner in obj.bound_box:
            world = obj.matrix_world @ Vector(corner)
            for axis in range(3):
                lo[axis] = min(lo[axis], world[axis])
                hi[axis] = max(hi[axis], world[axis])
    return [round(hi[a] - lo[a], 4) for a in range(3)]


def warnings():
    out = []
    for obj in mesh_objects():
        mesh = obj.data
        if len(mesh.vertices) == 0:
            out.append("%s has no geometry" % obj.name)
        used = set()
        for edge in mesh.edges:
            used.update(edge.vertices)
        loose = len(mesh.vertices) - len(used)
        if len(mesh.vertices) and loose > 0:
            out.append("%s has %d loose vertices" % (obj.name, loose))
        if any(abs(s) > 100 or (s != 0 and abs(s) < 0.001) for s in obj.scale):
            out.append("%s has an extreme scale" % obj.name)
    return out


# Only test runs set it: Workbench renders the same views in a fraction of
# the time, which keeps real-Blender tests small.
PREVIEW_ENGINES = ("BLENDER_EEVEE_NEXT", "BLENDER_EEVEE", "CYCLES")
if os.environ.get("QUORVANE_PREVIEW_ENGINE") == "BLENDER_WORKBENCH":
    PREVIEW_ENGINES = ("BLENDER_WORKBENCH",)


def pick_engine(scene):
    for engine in PREVIEW_ENGINES:
        try:
            scene.render.engine = engine
        except TypeError:
            continue
        if engine == "CYCLES":
            scene.cycles.use_denoising = False
        return


def render_previews(asset_dir, render, helpers):
    scene = bpy.context.scene
    edge = min(int(render.get("resolution", 512)), MAX_PREVIEW_PX)
    scene.render.resolution_x = edge
    scene.render.resolution_y = edge
    scene.render.resolution_percentage = 100
    scene.render.film_transparent = True
    scene.render.image_settings.file_format = "PNG"
    pick_engine(scene)
    light_data = bpy.data.lights.new("QvSun", "SUN")
    light_data.energy = 3.0
    light = bpy.data.objects.new("QvSun", light_data)
    light.location = (4, -4, 6)
    bpy.context.collection.objects.link(light)
    dims = dimensions()
    radius = max(dims) if max(dims) > 0 else 1.0
    cam_data = bpy.data.cameras.new("Cam")
    cam = bpy.data.objects.new("Cam", cam_data)
    bpy.context.collection.objects.link(cam)
    scene.camera = cam
    helpers.extend([light, cam])
    angles = render.get("angles") or {"front": [1.1, -1.1, 0.8]}
    folder = _safe_path(asset_dir, "preview")
    os.makedirs(folder, exist_ok=True)
    paths = []
    target = Vector((0, 0, radius * 0.35))
    for view, direction in angles.items():
        d = Vector(vec3(direction, (1.1, -1.1, 0.8))).normalized()
        cam.location = d * radius * 2.4
        cam.rotation_euler = (target - cam.location).to_track_quat("-Z", "Y").to_euler()
        path = _safe_path(asset_dir, os.path.join("preview", view + ".png"))
        scene.render.filepath = path
        bpy.ops.render.render(write_still=True)
        paths.append(path)
    return paths


def flatten_materials():
    # The glTF and FBX exporters carry a plain Base Color, not one driven by
    # procedural nodes (toon ramps, textile waves, stone noise): without this
    # an exported material has no colour and shows white. The file and the
    # previews were made before, so they keep the patterns.
    for mat in bpy.data.materials:
        colour = mat.get("qv_base_color")
        if colour is None or not mat.use_nodes or mat.node_tree is None:
            continue
        bsdf = mat.node_tree.nodes.get("Principled BSDF")
        if bsdf is None:
            continue
        socket = bsdf.inputs["Base Color"]
        for link in list(socket.links):
            mat.node_tree.links.remove(link)
        socket.default_value = tuple(colour)


def export_asset(asset_dir, export, helpers):
    # The preview camera and light are not part of the asset.
    for obj in helpers:
        bpy.data.objects.remove(obj, do_unlink=True)
    flatten_materials()
    fmt = str(export.get("format", "glb")).lower()
    if fmt not in ("glb", "gltf", "fbx"):
        raise WorkerError("unsupported export format %r" % (fmt,))
    extension = {"glb": "glb", "gltf": "gltf", "fbx": "fbx"}[fmt]
    folder = _safe_path(asset_dir, "exports")
    os.makedirs(folder, exist_ok=True)
    path = _safe_path(asset_dir, os.path.join("exports", export.get("name", "asset") + "." + extension))
    # Modifiers applied (mirrored twins, bevels), as the previews show them;
    # the exporter keeps an armature's binding as a skin.
    if fmt == "glb":
        bpy.ops.export_scene.gltf(filepath=path, export_format="GLB", export_apply=True)
    elif fmt == "gltf":
        bpy.ops.export_scene.gltf(filepath=path, export_format="GLTF_SEPARATE", export_apply=True)
    else:
        bpy.ops.export_scene.fbx(filepath=path)
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        raise WorkerError("export produced no file")
    return path


def run(job, asset_dir):
    operations = job.get("operations") or []
    if len(operations) > MAX_OPERATIONS:
        raise WorkerError("too many operations (%d)" % len(operations))
    animations = []
    for op in operations:
        name = op.get("op")
        if name not in ALLOWED_OPS and name != "assign_material_id":
            raise WorkerError("operation %r is not allowed" % (name,))
        say("op " + name)
        made = HANDLERS[name](op)
        if name == "create_animation" and made:
            animations.append(made)
    # Transforms set above reach the world matrices only when the view layer
    # is evaluated: measured before, the last change of size would be missed.
    bpy.context.view_layer.update()
    result = {
        "objects": [{"qv_object_id": k, "name": v} for k, v in NAMES.items()],
        "animations": animations,
        "warnings": warnings() + SKIPPED,
        "stats": stats(),
        "dimensions": dimensions(),
    }
    blend = _safe_path(asset_dir, "asset.blend")
    bpy.ops.wm.save_as_mainfile(filepath=blend)
    result["blend"] = blend
    helpers = []
    if job.get("render"):
        say("rendering preview")
        result["previews"] = render_previews(asset_dir, job["render"], helpers)
    if job.get("export"):
        say("exporting")
        result["exports"] = [export_asset(asset_dir, job["export"], helpers)]
    return result


def main():
    argv = sys.argv
    if "--" not in argv:
        raise WorkerError("no job file passed")
    rest = argv[argv.index("--") + 1:]
    job_path, result_path = rest[0], rest[1]
    with open(job_path, encoding="utf-8") as f:
        job = json.load(f)
    asset_dir = job["assetDir"]
    result = {"jobId": job.get("jobId"), "ok": False}
    try:
        result.update(run(job, asset_dir))
        result["ok"] = True
    except Exception as error:
        text = str(error.args[0]) if isinstance(error, WorkerError) else str(error)
        if isinstance(error, KeyError):
            text = repr(error.args[0])
        result["error"] = text
        result["trace"] = traceback.format_exc()[-800:]
        say("ERROR " + text)
    with open(result_path, "w", encoding="utf-8") as f:
        json.dump(result, f)
    say("done ok=" + str(result["ok"]))


main()
