# Quorvane's model builder, run by headless Blender:
#   blender --background --factory-startup --python quorvane_model_builder.py -- job.json result.json
# It runs the agent's model script with the `quor` helper, keeps the model
# within its triangle budget, textures it, and writes model.glb, roblox.json
# (studs, Y up), preview.png, views.png, source.blend and result.json. The
# result file is written in every case, also when the agent's script fails.

import json
import math
import os
import sys
import traceback

import bpy
import mathutils
import numpy as np

STUDS_PER_METRE = 1.0 / 0.28
PREVIEW_PX = 512
TILE_STUDS = 4.0
TILE_METRES = TILE_STUDS * 0.28
TEXTURE_PX = 128
MAX_VARIANTS = 6
MAX_SEPARATE_PARTS = 40
PART_MAX_TRIANGLES = 10000
PART_MAX_VERTICES = 30000
PART_FULL_VERTICES = PART_MAX_VERTICES - 3
VIEW_PX = 384
BACKGROUND = (0.16, 0.17, 0.2)

FAMILIES = {
    "wood": ["Wood"],
    "planks": ["WoodPlanks"],
    "brick": ["Brick", "ClayRoofTiles", "RoofShingles"],
    "tiles": ["CeramicTiles"],
    "cobble": ["Cobblestone", "Pebble"],
    "stone": ["Slate", "Granite", "Marble", "Rock", "Basalt", "Limestone", "Sandstone", "Concrete", "Pavement",
              "Asphalt", "Ground", "Mud", "Sand", "Snow", "Salt", "Glacier", "Ice", "CrackedLava", "Plaster",
              "CorrodedMetal", "Leather", "Cardboard"],
    "brushed": ["Metal", "Foil"],
    "diamond": ["DiamondPlate"],
    "weave": ["Fabric", "Carpet"],
    "grass": ["Grass", "LeafyGrass"],
    "plain": ["Plastic", "SmoothPlastic", "Glass", "Neon", "ForceField", "Rubber"],
}
SURFACES = {name: family for family, names in FAMILIES.items() for name in names}


def progress(text):
    print("QUOR:" + text, flush=True)


# ---------------------------------------------------------------------------
# Colours.

def srgb_to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def linear_to_srgb(c):
    c = min(max(c, 0.0), 1.0)
    return 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1.0 / 2.4) - 0.055


def read_colour(color):
    """(r, g, b) in 0..1 or 0..255, as seen on screen, clamped to 0..1."""
    values = [float(v) for v in list(color)[:3]]
    if len(values) < 3:
        raise ValueError("a colour needs three values (r, g, b)")
    if any(v > 1.0 for v in values):
        values = [v / 255.0 for v in values]
    return [min(max(v, 0.0), 1.0) for v in values]


def shown(rgb):
    return [round(linear_to_srgb(c), 4) for c in rgb[:3]]


def find_input(node, *names):
    for name in names:
        if name in node.inputs:
            return node.inputs[name]
    return None


def principled(material):
    if material is None or not material.use_nodes or material.node_tree is None:
        return None
    for node in material.node_tree.nodes:
        if node.type == "BSDF_PRINCIPLED":
            return node
    return None


# ---------------------------------------------------------------------------
# The helper the agent's script gets as `quor`.

class Quor:
    def __init__(self):
        self.variants = []

    def material(self, name, color, metallic=0.0, roughness=0.6, emission=0.0, alpha=1.0, surface=None):
        seen = read_colour(color)
        linear = [srgb_to_linear(c) for c in seen]
        canonical = None
        if surface is not None:
            by_lower = {s.lower(): s for s in SURFACES}
            canonical = by_lower.get(str(surface).lower())
            if canonical is None:
                raise ValueError("unknown surface %r: use one of %s" % (surface, ", ".join(sorted(SURFACES))))
        mat = bpy.data.materials.get(name) or bpy.data.materials.new(name)
        mat.use_nodes = True
        node = principled(mat)
        if node is not None:
            node.inputs["Base Color"].default_value = (linear[0], linear[1], linear[2], 1.0)
            node.inputs["Metallic"].default_value = float(metallic)
            node.inputs["Roughness"].default_value = float(roughness)
            node.inputs["Alpha"].default_value = float(alpha)
            strength = find_input(node, "Emission Strength")
            if float(emission) > 0 and strength is not None:
                colour_input = find_input(node, "Emission Color", "Emission")
                if colour_input is not None:
                    colour_input.default_value = (linear[0], linear[1], linear[2], 1.0)
                strength.default_value = float(emission)
        if float(alpha) < 1.0:
            try:
                mat.blend_method = "BLEND"
            except Exception:
                pass
        mat.diffuse_color = (linear[0], linear[1], linear[2], float(alpha))
        mat["quor_emission"] = float(emission)
        if canonical is not None:
            mat["quor_surface"] = canonical
        elif "quor_surface" in mat:
            del mat["quor_surface"]
        return mat

    def assign(self, obj, material):
        obj.data.materials.clear()
        obj.data.materials.append(material)
        return obj

    def variant(self, name, colors):
        if len(self.variants) >= MAX_VARIANTS:
            raise ValueError("at most %d variants" % MAX_VARIANTS)
        if not isinstance(colors, dict) or not colors:
            raise ValueError("quor.variant(name, {material name: (r, g, b)})")
        table = {}
        for material_name, color in colors.items():
            if bpy.data.materials.get(material_name) is None:
                raise ValueError("variant %r: no material named %r (make it with quor.material first)"
                                 % (name, material_name))
            table[material_name] = [round(c, 4) for c in read_colour(color)]
        cut = str(name)[:40]
        self.variants = [v for v in self.variants if v["name"] != cut]
        self.variants.append({"name": cut, "colors": table})


# ---------------------------------------------------------------------------
# The scene.

def empty_scene():
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    for blocks in (bpy.data.meshes, bpy.data.materials, bpy.data.cameras, bpy.data.lights, bpy.data.curves):
        for block in list(blocks):
            if block.users == 0:
                blocks.remove(block)


def visible_meshes():
    return [o for o in bpy.context.scene.objects if o.type == "MESH" and o.visible_get()]


def run_model_script(path, quor):
    with open(path, "rb") as f:
        source = f.read().decode("utf-8-sig")
    code = compile(source, "model.py", "exec")
    # multiprocessing's spawn has its Python run the main module's file
    # again, and this one needs Blender: spawned processes start without it,
    # as under --python-expr.
    sys.modules["__main__"].__dict__.pop("__file__", None)
    names = {"bpy": bpy, "mathutils": mathutils, "math": math, "quor": quor, "__name__": "__quor_model__"}
    exec(code, names)


def script_error_text():
    lines = traceback.format_exc().splitlines()
    lines = [line for line in lines if "quorvane_model_builder" not in line]
    return "\n".join(lines[-12:])


def convert_to_meshes():
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in list(bpy.context.scene.objects):
        if obj.type not in {"CURVE", "FONT", "SURFACE", "META"}:
            continue
        evaluated = obj.evaluated_get(depsgraph)
        mesh = bpy.data.meshes.new_from_object(evaluated)
        name = obj.name
        world = obj.matrix_world.copy()
        collections = list(obj.users_collection) or [bpy.context.scene.collection]
        bpy.data.objects.remove(obj, do_unlink=True)
        new = bpy.data.objects.new(name, mesh)
        new.matrix_world = world
        for collection in collections:
            collection.objects.link(new)
    bpy.context.view_layer.update()


def triangle_counts():
    depsgraph = bpy.context.evaluated_depsgraph_get()
    depsgraph.update()
    counts = {}
    for obj in visible_meshes():
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        mesh.calc_loop_triangles()
        counts[obj.name] = len(mesh.loop_triangles)
        evaluated.to_mesh_clear()
    return counts


def fit_budget(budget):
    counts = triangle_counts()
    before = sum(counts.values())
    if before <= budget:
        return None
    total = before
    for _ in range(4):
        if total <= budget:
            break
        ratio = max(0.02, budget * 0.97 / total)
        for obj in visible_meshes():
            if counts.get(obj.name, 0) >= 8:
                modifier = obj.modifiers.new("QuorBudget", "DECIMATE")
                modifier.decimate_type = "COLLAPSE"
                modifier.ratio = ratio
        counts = triangle_counts()
        total = sum(counts.values())
    return {"before": before, "after": total}


def apply_modifiers():
    depsgraph = bpy.context.evaluated_depsgraph_get()
    depsgraph.update()
    for obj in visible_meshes():
        if not obj.modifiers:
            continue
        mesh = bpy.data.meshes.new_from_object(obj.evaluated_get(depsgraph))
        obj.modifiers.clear()
        obj.data = mesh
    bpy.context.view_layer.update()


def normal_matrix(obj):
    return obj.matrix_world.to_3x3().inverted_safe().transposed()


def dominant_axis(v):
    a = [abs(v[0]), abs(v[1]), abs(v[2])]
    return a.index(max(a))


def add_texture_coordinates():
    for obj in visible_meshes():
        mesh = obj.data
        layer = mesh.uv_layers.get("QuorUV") or mesh.uv_layers.new(name="QuorUV")
        mesh.uv_layers.active = layer
        world = obj.matrix_world
        normals = normal_matrix(obj)
        for poly in mesh.polygons:
            axis = dominant_axis(normals @ poly.normal)
            others = [i for i in range(3) if i != axis]
            for loop_index in poly.loop_indices:
                p = world @ mesh.vertices[mesh.loops[loop_index].vertex_index].co
                layer.data[loop_index].uv = (p[others[0]] / TILE_METRES, p[others[1]] / TILE_METRES)


def material_look(material):
    colour, metallic, alpha, emission = [0.8, 0.8, 0.8], 0.0, 1.0, 0.0
    if material is not None:
        colour = list(material.diffuse_color[:3])
        alpha = material.diffuse_color[3]
        emission = float(material.get("quor_emission", 0.0))
        node = principled(material)
        if node is not None:
            colour = list(node.inputs["Base Color"].default_value[:3])
            metallic = node.inputs["Metallic"].default_value
            alpha = node.inputs["Alpha"].default_value
            strength = find_input(node, "Emission Strength")
            colour_input = find_input(node, "Emission Color", "Emission")
            if emission == 0 and strength is not None and colour_input is not None:
                if any(c > 0 for c in colour_input.default_value[:3]):
                    emission = strength.default_value
    if emission > 0.5:
        roblox = "Neon"
    elif metallic > 0.5:
        roblox = "Metal"
    elif alpha < 0.95:
        roblox = "Glass"
    else:
        roblox = "SmoothPlastic"
    if material is not None and material.get("quor_surface"):
        roblox = str(material["quor_surface"])
    return {"color": shown(colour), "material": roblox, "transparency": round(1.0 - alpha, 3)}


def used_materials():
    """name -> material, for the materials the faces of visible meshes use."""
    used = {}
    for obj in visible_meshes():
        slots = set(p.material_index for p in obj.data.polygons)
        for index in slots:
            if index < len(obj.material_slots) and obj.material_slots[index].material is not None:
                material = obj.material_slots[index].material
                used[material.name] = material
    return used


# ---------------------------------------------------------------------------
# Grey patterns that imitate the Roblox surfaces in the preview.

def noise(rng, cells, x, y):
    grid = rng.random((cells, cells))
    fx, fy = x * cells, y * cells
    x0, y0 = np.floor(fx).astype(int), np.floor(fy).astype(int)
    tx, ty = fx - x0, fy - y0
    tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
    x0, y0 = x0 % cells, y0 % cells
    x1, y1 = (x0 + 1) % cells, (y0 + 1) % cells
    top = grid[y0, x0] * (1 - tx) + grid[y0, x1] * tx
    bottom = grid[y1, x0] * (1 - tx) + grid[y1, x1] * tx
    return top * (1 - ty) + bottom * ty


def pattern(family, seed):
    rng = np.random.default_rng(seed)
    n = TEXTURE_PX
    y, x = np.mgrid[0:n, 0:n] / float(n)
    if family == "wood" or family == "planks":
        rings = np.sin((6 * x + 1.5 * noise(rng, 4, x, y)) * 2 * math.pi) * 0.5 + 0.5
        value = 0.78 + 0.14 * rings + 0.08 * noise(rng, 32, x, y)
        if family == "planks":
            value = np.where(np.mod(4 * y, 1.0) < 0.04, 0.55, value)
            value = np.where(np.mod(x + np.floor(4 * y) * 0.37, 1.0) < 0.015, 0.6, value)
    elif family == "brick" or family == "tiles":
        rows, columns = 4, (2 if family == "brick" else 4)
        row = np.floor(y * rows)
        shift = np.where(np.mod(row, 2) == 1, 0.5, 0.0) if family == "brick" else 0.0
        across = np.mod(x * columns + shift, 1.0)
        down = np.mod(y * rows, 1.0)
        value = np.where((across < 0.05) | (down < 0.08), 0.62, 0.85 + 0.15 * noise(rng, 16, x, y))
    elif family == "cobble":
        cells = 5
        centres = []
        for cy in range(-1, cells + 1):
            for cx in range(-1, cells + 1):
                centres.append(((cx + 0.2 + 0.6 * rng.random()) / cells, (cy + 0.2 + 0.6 * rng.random()) / cells))
        d = np.full(x.shape, 10.0)
        for cx, cy in centres:
            for ox in (-1, 0, 1):
                for oy in (-1, 0, 1):
                    d = np.minimum(d, np.hypot(x - (cx + ox), y - (cy + oy)))
        value = np.clip(1.05 - 0.55 * d * cells, 0.55, 1.0) + 0.05 * noise(rng, 32, x, y)
    elif family == "brushed":
        per_row = rng.random(n)[:, None] * np.ones((1, n))
        value = 0.82 + 0.18 * (0.3 * noise(rng, 4, x, y) + 0.7 * per_row)
    elif family == "diamond":
        u = np.mod(6 * x, 1.0) - 0.5
        v = np.mod(6 * y, 1.0) - 0.5
        value = np.where((np.abs(u + v) < 0.12) & (np.abs(u - v) < 0.45), 1.0, 0.8)
    elif family == "weave":
        value = 0.82 + 0.08 * np.sin(0.8 * n * x) * np.sin(0.8 * n * y) + 0.08 * noise(rng, 16, x, y)
    elif family == "grass":
        value = 0.7 + 0.2 * rng.random((n, n)) + 0.12 * noise(rng, 8, x, y)
    elif family == "stone":
        fractal = 0.5 * noise(rng, 4, x, y) + 0.3 * noise(rng, 8, x, y) + 0.2 * noise(rng, 32, x, y)
        value = 0.72 + 0.28 * fractal
    else:
        return np.ones((4, 4))
    return value


def texture_materials(palette, surfaces):
    for number, name in enumerate(sorted(used_materials())):
        material = bpy.data.materials[name]
        look = material_look(material)
        palette[name] = look["color"]
        if material.get("quor_surface"):
            surfaces[name] = str(material["quor_surface"])
        node = principled(material)
        if node is None or node.inputs["Base Color"].is_linked:
            continue
        family = SURFACES.get(str(material.get("quor_surface", "")), "plain")
        grey = pattern(family, number + 7)
        height, width = grey.shape
        # The image is an sRGB one: its pixels take the colour as shown, not
        # the linear one the shader holds.
        seen = np.array(look["color"])
        rgba = np.ones((height, width, 4))
        rgba[:, :, :3] = np.clip(grey[:, :, None] * seen[None, None, :], 0.0, 1.0)
        image = bpy.data.images.new("Quor_" + name, width, height, alpha=True)
        image.pixels.foreach_set(rgba.ravel().astype(np.float32))
        image.pack()
        texture = material.node_tree.nodes.new("ShaderNodeTexImage")
        texture.image = image
        texture.location = (node.location.x - 320, node.location.y)
        material.node_tree.links.new(texture.outputs["Color"], node.inputs["Base Color"])


# ---------------------------------------------------------------------------
# The parts for Roblox (studs, Y up).

def to_roblox(v):
    return (v[0], v[2], -v[1])


class Part:
    def __init__(self, label, material):
        self.label = label[:50]
        self.material = material
        self.positions, self.normals, self.uvs = {}, {}, {}
        self.indices, self.normal_indices, self.uv_indices = [], [], []
        self.triangles = 0

    def full(self):
        return self.triangles >= PART_MAX_TRIANGLES or len(self.positions) >= PART_FULL_VERTICES

    @staticmethod
    def index(table, key):
        found = table.get(key)
        if found is None:
            found = table[key] = len(table)
        return found

    def add_corner(self, position, normal, uv):
        self.indices.append(self.index(self.positions, position))
        self.normal_indices.append(self.index(self.normals, normal))
        self.uv_indices.append(self.index(self.uvs, uv))

    def record(self):
        points = list(self.positions)
        low = [min(p[i] for p in points) for i in range(3)]
        high = [max(p[i] for p in points) for i in range(3)]
        centre = [round((low[i] + high[i]) / 2, 3) for i in range(3)]
        look = material_look(self.material)
        return {
            "name": self.label,
            "materialName": self.material.name if self.material is not None else "",
            "color": look["color"],
            "material": look["material"],
            "transparency": look["transparency"],
            "center": centre,
            "positions": [round(p[i] - centre[i], 3) for p in points for i in range(3)],
            "normals": [c for n in self.normals for c in n],
            "indices": self.indices,
            "normalIndices": self.normal_indices,
            "uvs": [c for uv in self.uvs for c in uv],
            "uvIndices": self.uv_indices,
        }


def mesh_triangles(obj):
    """(slot, [(position, normal, uv) x 3]) per triangle, in studs and Roblox axes."""
    mesh = obj.data
    if hasattr(mesh, "calc_normals_split"):
        mesh.calc_normals_split()
    mesh.calc_loop_triangles()
    world = obj.matrix_world
    normals = normal_matrix(obj)
    for tri in mesh.loop_triangles:
        face_normal = to_roblox((normals @ tri.normal).normalized())
        axis = dominant_axis(face_normal)
        others = [i for i in range(3) if i != axis]
        corners = []
        for k in range(3):
            p = to_roblox(world @ mesh.vertices[tri.vertices[k]].co)
            position = tuple(round(c * STUDS_PER_METRE, 3) for c in p)
            n = tri.split_normals[k] if tri.use_smooth else tri.normal
            normal = tuple(round(c, 3) + 0.0 for c in to_roblox((normals @ mathutils.Vector(n)).normalized()))
            uv = (round(position[others[0]] / TILE_STUDS, 3), round(position[others[1]] / TILE_STUDS, 3))
            corners.append((position, normal, uv))
        yield tri.material_index, corners


def slot_material(obj, slot):
    if slot < len(obj.material_slots):
        return obj.material_slots[slot].material
    return None


def roblox_parts():
    meshes = visible_meshes()
    pairs = sum(len(set(p.material_index for p in o.data.polygons)) for o in meshes)
    closed = []
    if pairs <= MAX_SEPARATE_PARTS:
        for obj in meshes:
            groups = {}
            for slot, corners in mesh_triangles(obj):
                groups.setdefault(slot, []).append(corners)
            for slot in sorted(groups):
                material = slot_material(obj, slot)
                if len(groups) == 1:
                    label = obj.name
                else:
                    label = obj.name + "_" + (material.name if material is not None else str(slot))
                part = Part(label, material)
                for corners in groups[slot]:
                    for corner in corners:
                        part.add_corner(*corner)
                    part.triangles += 1
                closed.append(part)
    else:
        open_parts, numbers = {}, {}
        for obj in meshes:
            for slot, corners in mesh_triangles(obj):
                material = slot_material(obj, slot)
                key = material.name if material is not None else None
                part = open_parts.get(key)
                if part is not None and part.full():
                    closed.append(part)
                    part = None
                if part is None:
                    numbers[key] = numbers.get(key, 0) + 1
                    label = key if key is not None else "Part"
                    if numbers[key] > 1:
                        label = "%s_%d" % (label, numbers[key])
                    part = open_parts[key] = Part(label, material)
                for corner in corners:
                    part.add_corner(*corner)
                part.triangles += 1
        closed.extend(open_parts.values())
    return [part.record() for part in closed if part.triangles > 0]


# ---------------------------------------------------------------------------
# Pictures.

def bounds():
    low = [math.inf] * 3
    high = [-math.inf] * 3
    for obj in visible_meshes():
        for corner in obj.bound_box:
            p = obj.matrix_world @ mathutils.Vector(corner)
            for i in range(3):
                low[i] = min(low[i], p[i])
                high[i] = max(high[i], p[i])
    if low[0] == math.inf:
        return [0.0] * 3, [0.0] * 3
    return low, high


def set_look(scene, size):
    settings = [
        lambda: setattr(scene.render, "resolution_x", size),
        lambda: setattr(scene.render, "resolution_y", size),
        lambda: setattr(scene.render, "resolution_percentage", 100),
        lambda: setattr(scene.render, "film_transparent", False),
        lambda: setattr(scene.render, "engine", "BLENDER_WORKBENCH"),
        lambda: setattr(scene.display.shading, "light", "STUDIO"),
        lambda: setattr(scene.display.shading, "color_type", "TEXTURE"),
        lambda: setattr(scene.display.shading, "show_shadows", True),
        lambda: setattr(scene.display.shading, "show_cavity", True),
        lambda: setattr(scene.display.shading, "background_type", "VIEWPORT"),
        lambda: setattr(scene.display.shading, "background_color", BACKGROUND),
        lambda: setattr(scene.view_settings, "view_transform", "Standard"),
        lambda: setattr(scene.render.image_settings, "file_format", "PNG"),
        lambda: setattr(scene.render.image_settings, "color_mode", "RGB"),
    ]
    for setting in settings:
        try:
            setting()
        except Exception:
            pass


def shoot(scene, camera, centre, size, direction, orthographic, path, px):
    set_look(scene, px)
    d = mathutils.Vector(direction).normalized()
    if orthographic:
        camera.data.type = "ORTHO"
        camera.data.ortho_scale = 1.25 * size
        distance = 4 * size
    else:
        camera.data.type = "PERSP"
        camera.data.lens = 50
        distance = 2.1 * size
    camera.location = centre + d * distance
    camera.rotation_euler = (-d).to_track_quat("-Z", "Y").to_euler()
    camera.data.clip_start = max(0.001, size / 1000)
    camera.data.clip_end = distance + 4 * size
    scene.render.filepath = path
    bpy.ops.render.render(write_still=True)


def image_pixels(path, px):
    image = bpy.data.images.load(path)
    data = np.empty(px * px * 4, dtype=np.float32)
    image.pixels.foreach_get(data)
    bpy.data.images.remove(image)
    return data.reshape(px, px, 4)


def render_pictures(out_dir):
    scene = bpy.context.scene
    low, high = bounds()
    centre = mathutils.Vector([(low[i] + high[i]) / 2 for i in range(3)])
    size = max(high[i] - low[i] for i in range(3)) or 1.0
    camera = bpy.data.objects.new("QuorPreviewCam", bpy.data.cameras.new("QuorPreviewCam"))
    scene.collection.objects.link(camera)
    scene.camera = camera
    try:
        preview = os.path.join(out_dir, "preview.png")
        shoot(scene, camera, centre, size, (1, -1.25, 0.8), False, preview, PREVIEW_PX)
        shots = [("q", (1, -1.25, 0.8), False), ("front", (0, -1, 0), True), ("side", (1, 0, 0), True),
                 ("top", (0.0001, -0.0001, 1), True)]
        paths = {}
        for name, direction, ortho in shots:
            paths[name] = os.path.join(out_dir, "view-%s.png" % name)
            shoot(scene, camera, centre, size, direction, ortho, paths[name], VIEW_PX)
        sheet = np.ones((2 * VIEW_PX, 2 * VIEW_PX, 4), dtype=np.float32)
        # Blender's rows run from the bottom: the top cells are the high rows.
        sheet[VIEW_PX:, :VIEW_PX] = image_pixels(paths["q"], VIEW_PX)
        sheet[VIEW_PX:, VIEW_PX:] = image_pixels(paths["front"], VIEW_PX)
        sheet[:VIEW_PX, :VIEW_PX] = image_pixels(paths["side"], VIEW_PX)
        sheet[:VIEW_PX, VIEW_PX:] = image_pixels(paths["top"], VIEW_PX)
        sheet[VIEW_PX - 1:VIEW_PX + 1, :, :3] = 0.35
        sheet[:, VIEW_PX - 1:VIEW_PX + 1, :3] = 0.35
        sheet[:, :, 3] = 1.0
        image = bpy.data.images.new("QuorViews", 2 * VIEW_PX, 2 * VIEW_PX)
        image.pixels.foreach_set(sheet.ravel())
        image.filepath_raw = os.path.join(out_dir, "views.png")
        image.file_format = "PNG"
        image.save()
        bpy.data.images.remove(image)
        for path in paths.values():
            try:
                os.remove(path)
            except OSError:
                pass
        return preview
    finally:
        bpy.data.objects.remove(camera, do_unlink=True)


# ---------------------------------------------------------------------------
# The build.

def build(job, result):
    out_dir = job["out_dir"]
    budget = int(job.get("max_triangles") or 20000)
    name = job.get("name") or "Model"
    if job.get("base_blend"):
        bpy.ops.wm.open_mainfile(filepath=job["base_blend"])
    else:
        empty_scene()

    progress("Running the model script")
    quor = Quor()
    try:
        run_model_script(job["script_path"], quor)
    except Exception:
        result["error"] = script_error_text()
        return
    convert_to_meshes()
    if not visible_meshes():
        result["error"] = "The script made no visible mesh."
        return

    progress("Checking the triangle budget")
    simplified = fit_budget(budget)
    counts = triangle_counts()
    triangles = sum(counts.values())
    bpy.ops.wm.save_as_mainfile(filepath=os.path.join(out_dir, "source.blend"), copy=True)

    warnings = []
    palette, surfaces = {}, {}
    progress("Texturing")
    apply_modifiers()
    try:
        add_texture_coordinates()
        texture_materials(palette, surfaces)
    except Exception as e:
        warnings.append("textures not applied: %s" % e)

    progress("Exporting")
    glb = os.path.join(out_dir, "model.glb")
    bpy.ops.export_scene.gltf(filepath=glb, export_format="GLB", export_apply=True)

    parts = roblox_parts()
    roblox = {"name": name, "parts": parts}
    if quor.variants:
        roblox["variants"] = quor.variants
    roblox_path = os.path.join(out_dir, "roblox.json")
    with open(roblox_path, "w", encoding="utf-8") as f:
        json.dump(roblox, f, separators=(",", ":"))

    progress("Rendering the preview")
    preview = None
    try:
        preview = render_pictures(out_dir)
    except Exception as e:
        warnings.append("preview not rendered: %s" % e)

    low, high = bounds()
    size_metres = [round(high[i] - low[i], 3) for i in range(3)]
    if low[2] < -0.05 or low[2] > 0.05:
        warnings.append("the model's lowest point is at z=%.2f m, not on the ground (z=0)" % low[2])
    materials = used_materials()
    if not materials:
        warnings.append("no material: the model will be plain grey (use quor.material)")
    for material_name, material in materials.items():
        palette.setdefault(material_name, material_look(material)["color"])
        if material.get("quor_surface"):
            surfaces.setdefault(material_name, str(material["quor_surface"]))

    objects = sorted(({"name": n, "triangles": t} for n, t in counts.items()), key=lambda o: -o["triangles"])
    result["ok"] = triangles <= budget
    result["status"] = "ready" if triangles <= budget else "over_budget"
    if triangles > budget:
        result["error"] = ("Still %d triangles after simplifying (limit %d): build it with fewer segments."
                           % (triangles, budget))
    result["report"] = {
        "triangles": triangles,
        "budget": budget,
        "simplified": simplified,
        "objects": objects,
        "robloxParts": len(parts),
        "sizeMetres": size_metres,
        "sizeStuds": [round(m / 0.28, 2) for m in size_metres],
        "materials": sorted(materials),
        "palette": {k: palette[k] for k in sorted(palette)},
        "surfaces": {k: surfaces[k] for k in sorted(surfaces)},
        "variants": quor.variants,
        "warnings": warnings,
    }
    result["files"] = {
        "glb": glb,
        "preview": preview,
        "views": os.path.join(out_dir, "views.png"),
        "roblox": roblox_path,
        "blend": os.path.join(out_dir, "source.blend"),
    }


def main():
    args = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    if len(args) < 2:
        print("usage: blender --background --python quorvane_model_builder.py -- job.json result.json")
        return
    job_path, result_path = args[0], args[1]
    result = {"ok": False, "status": "failed"}
    try:
        with open(job_path, "r", encoding="utf-8") as f:
            job = json.load(f)
        build(job, result)
    except Exception:
        lines = traceback.format_exc().strip().splitlines()
        result = {"ok": False, "status": "failed", "error": lines[-1] if lines else "the builder failed"}
    except BaseException:
        result = {"ok": False, "status": "failed", "error": "the builder did not finish"}
    finally:
        with open(result_path, "w", encoding="utf-8") as f:
            json.dump(result, f)


main()
