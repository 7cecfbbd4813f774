// A built model in 3D: the GLB on the ground (beside a Roblox-sized figure when asked),
// under a key light and a room's light, with camera views, wireframe and
// recolouring. It draws only when something changed and gives every GPU
// resource back when it closes. Loaded on demand (three.js is large).
import { useEffect, useRef, useState } from "react";
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { translate } from "../i18n";
import { createStage, followHostSize } from "./stage";
import { factorFor, type ColourTable } from "./recolor";

export interface ModelViewerProps {
  /** The model file as base64 text. */
  glb?: string | null;
  /** Pictures to show when there is no model: base64 PNG or data URLs. */
  previews?: string[];
  animations?: string[];
  showScale?: boolean;
  recolor?: { from: ColourTable; to: ColourTable } | null;
}

const STUD = 0.28;
const FLIGHT_MS = 450;
type View = "q" | "front" | "side" | "top";
const VIEWS: Record<View, [number, number, number]> = {
  q: [1, 0.65, 1.25],
  front: [0, 0.15, 1],
  side: [1, 0.15, 0],
  top: [0.001, 1, 0.12],
};
const VIEW_LABELS: [View, string][] = [["q", "3/4"], ["front", "Front"], ["side", "Side"], ["top", "Top"]];

function asDataUrl(p: string): string {
  return p.startsWith("data:") ? p : `data:image/png;base64,${p}`;
}

function decodeBase64(text: string): ArrayBuffer {
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes.buffer;
}

/** A blocky character of 5 studs, standing on y = 0. */
function sizeFigure(): THREE.Group {
  const g = new THREE.Group();
  g.name = "Roblox size";
  const box = (w: number, h: number, d: number, x: number, y: number, colour: number) => {
    const m = new THREE.Mesh(
      new THREE.BoxGeometry(w * STUD, h * STUD, d * STUD),
      new THREE.MeshStandardMaterial({ color: colour, roughness: 0.7 }),
    );
    m.position.set(x * STUD, y * STUD, 0);
    m.castShadow = true;
    g.add(m);
  };
  box(1, 2, 1, -0.5, 1, 0x2b3446);
  box(1, 2, 1, 0.5, 1, 0x2b3446);
  box(2, 2, 1, 0, 3, 0x4d7cff);
  box(1, 2, 1, -1.5, 3, 0xd8c8a8);
  box(1, 2, 1, 1.5, 3, 0xd8c8a8);
  box(1.2, 1, 1.2, 0, 4.5, 0xd8c8a8);
  return g;
}

interface Scene3d {
  render(): void;
  fly(view: View | "home"): void;
  setWireframe(on: boolean): void;
  setFigure(on: boolean): void;
  recolour(recolor: ModelViewerProps["recolor"]): void;
  dispose(): void;
}

function buildScene(host: HTMLDivElement, model: THREE.Group, animations: THREE.AnimationClip[], showScale: boolean,
  onFirstDrag: () => void): Scene3d {
  const stage = createStage(host, { exposure: 0.9, environment: 0.55 });
  const { renderer, scene, camera, controls } = stage;

  // The model centred on x and z, standing on the ground.
  const box = new THREE.Box3().setFromObject(model);
  const centre = box.getCenter(new THREE.Vector3());
  model.position.set(-centre.x, -box.min.y, -centre.z);
  const anisotropy = renderer.capabilities.getMaxAnisotropy();
  const starting = new Map<THREE.Material, { colour: THREE.Color; name: string }>();
  model.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    const materials = Array.isArray(mesh.material) ? mesh.material : [mesh.material];
    for (const m of materials as THREE.MeshStandardMaterial[]) {
      if (m.map) m.map.anisotropy = anisotropy;
      if (m.color && !starting.has(m)) starting.set(m, { colour: m.color.clone(), name: m.name });
    }
  });
  scene.add(model);
  const modelBox = new THREE.Box3().setFromObject(model);

  // Only a view that asks for the figure has one: the toggle's state alone
  // must never bring it into a view that did not.
  const figure = showScale ? sizeFigure() : null;
  const fullBox = modelBox.clone();
  if (figure) {
    figure.position.set(modelBox.max.x + 3 * STUD, 0, (modelBox.min.z + modelBox.max.z) / 2);
    scene.add(figure);
    fullBox.expandByObject(figure);
  }
  const size = fullBox.getSize(new THREE.Vector3());
  const d = Math.max(size.x, size.y, size.z) || 1;
  const boxCentre = fullBox.getCenter(new THREE.Vector3());

  const disc = new THREE.Mesh(new THREE.CircleGeometry(3 * d, 64), new THREE.ShadowMaterial({ opacity: 0.35 }));
  disc.rotation.x = -Math.PI / 2;
  disc.position.set(boxCentre.x, 0, 0);
  disc.receiveShadow = true;
  scene.add(disc);
  const grid = new THREE.GridHelper(4 * d, 16, 0x3a4256, 0x252b38);
  (grid.material as THREE.Material).transparent = true;
  (grid.material as THREE.Material).opacity = 0.5;
  scene.add(grid);

  const key = new THREE.DirectionalLight(0xffffff, 1.4);
  key.position.set(1.5 * d, 3 * d, 2 * d);
  key.target.position.copy(boxCentre);
  key.castShadow = true;
  key.shadow.mapSize.set(2048, 2048);
  key.shadow.bias = -0.0004;
  key.shadow.normalBias = 0.02;
  Object.assign(key.shadow.camera, { left: -2 * d, right: 2 * d, top: 2 * d, bottom: -2 * d, near: 0.01, far: 10 * d });
  scene.add(key, key.target);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x334055, 0.35));

  Object.assign(camera, { fov: 40, near: d / 200, far: 100 * d });
  camera.updateProjectionMatrix();
  controls.minDistance = 0.2 * d;
  controls.maxDistance = 20 * d;

  const sphere = fullBox.getBoundingSphere(new THREE.Sphere());
  const radius = Math.max(sphere.radius, 0.05);
  const homeDistance = () => {
    const vfov = THREE.MathUtils.degToRad(camera.fov);
    const hfov = 2 * Math.atan(Math.tan(vfov / 2) * camera.aspect);
    return (radius / Math.sin(Math.min(vfov, hfov) / 2)) * 1.15;
  };
  const placeFor = (view: View) =>
    new THREE.Vector3(...VIEWS[view]).normalize().multiplyScalar(homeDistance()).add(sphere.center);

  let frame = 0;
  let flight: { from: THREE.Vector3; to: THREE.Vector3; fromTarget: THREE.Vector3; start: number } | null = null;
  const mixer = animations.length ? new THREE.AnimationMixer(model) : null;
  if (mixer) mixer.clipAction(animations[0]).play();
  const clock = new THREE.Clock();

  const draw = () => {
    frame = 0;
    const now = performance.now();
    let again = false;
    if (flight) {
      const p = Math.min((now - flight.start) / FLIGHT_MS, 1);
      const e = 1 - (1 - p) ** 3;
      camera.position.lerpVectors(flight.from, flight.to, e);
      controls.target.lerpVectors(flight.fromTarget, sphere.center, e);
      if (p >= 1) flight = null;
      again = true;
    }
    if (mixer) {
      mixer.update(Math.min(clock.getDelta(), 0.1));
      again = true;
    }
    if (controls.update()) again = true;
    if (controls.autoRotate) again = true;
    renderer.render(scene, camera);
    if (again) request();
  };
  const request = () => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  controls.addEventListener("change", request);
  controls.addEventListener("start", () => {
    if (controls.autoRotate) {
      controls.autoRotate = false;
      onFirstDrag();
    }
  });

  const stopFollowing = followHostSize(host, stage, request);
  camera.position.copy(placeFor("q"));
  controls.target.copy(sphere.center);
  controls.autoRotate = true;
  controls.autoRotateSpeed = 1.2;

  const fly = (view: View | "home") => {
    controls.autoRotate = view === "home";
    flight = {
      from: camera.position.clone(),
      to: placeFor(view === "home" ? "q" : view),
      fromTarget: controls.target.clone(),
      start: performance.now(),
    };
    request();
  };
  const onDouble = () => fly("home");
  renderer.domElement.addEventListener("dblclick", onDouble);
  request();

  return {
    render: request,
    fly,
    setWireframe(on) {
      for (const m of starting.keys()) (m as THREE.MeshStandardMaterial).wireframe = on;
      request();
    },
    setFigure(on) {
      if (!figure) return;
      figure.visible = on;
      request();
    },
    recolour(recolor) {
      for (const [m, start] of starting) {
        const f = factorFor(start.name, recolor);
        const c = (m as THREE.MeshStandardMaterial).color;
        c.copy(start.colour);
        if (f) c.setRGB(c.r * f[0], c.g * f[1], c.b * f[2]);
      }
      request();
    },
    dispose() {
      if (frame) cancelAnimationFrame(frame);
      stopFollowing();
      renderer.domElement.removeEventListener("dblclick", onDouble);
      mixer?.stopAllAction();
      stage.dispose();
    },
  };
}

export default function ModelViewer({ glb, previews = [], animations = [], showScale = false, recolor }: ModelViewerProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<Scene3d | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const [figure, setFigure] = useState(true);
  const [wireframe, setWireframe] = useState(false);
  const [ready, setReady] = useState(false);

  useEffect(() => {
    if (!glb || !host.current) return;
    let gone = false;
    setError(null);
    setReady(false);
    let buffer: ArrayBuffer;
    try {
      buffer = decodeBase64(glb);
    } catch (e) {
      setError(String(e instanceof Error ? e.message : e));
      return;
    }
    const unreadable = (e: unknown) => !gone && setError(String((e as Error)?.message ?? e));
    // A file that is not a GLB at all throws here rather than through the error callback.
    try {
      new GLTFLoader().parse(
        buffer,
        "",
        (gltf) => {
          if (gone || !host.current) return;
          try {
            view.current = buildScene(host.current, gltf.scene, gltf.animations, showScale, () => {});
            setReady(true);
          } catch (e) {
            setStartError(String(e instanceof Error ? e.message : e));
          }
        },
        unreadable,
      );
    } catch (e) {
      unreadable(e);
    }
    return () => {
      gone = true;
      view.current?.dispose();
      view.current = null;
    };
  }, [glb, showScale]);

  useEffect(() => view.current?.recolour(recolor), [recolor, ready]);
  useEffect(() => view.current?.setWireframe(wireframe), [wireframe, ready]);
  useEffect(() => view.current?.setFigure(figure), [figure, ready]);

  if (!glb) {
    if (previews.length === 0) return <div className="model-viewer empty muted">{translate("No preview yet.")}</div>;
    return (
      <div className="model-viewer previews">
        {previews.map((p, n) => <img key={n} src={asDataUrl(p)} alt={translate("preview {n}", { n })} />)}
      </div>
    );
  }
  if (startError) return <div className="model-viewer error" role="alert">{translate("The 3D preview could not start: {error}", { error: startError })}</div>;
  return (
    <div className="model-viewer">
      {error ? (
        <div className="banner error" role="alert">
          {translate("Could not load the 3D model: {error}. Showing render previews may still work.", { error })}
        </div>
      ) : null}
      {error ? (
        <div className="previews">
          {previews.map((p, n) => <img key={n} src={asDataUrl(p)} alt={translate("preview {n}", { n })} />)}
        </div>
      ) : (
        <div className="model-canvas" ref={host} data-testid="model-canvas" />
      )}
      {!error ? (
        <div className="row gap-sm model-viewer-tools">
          <button type="button" className="btn small" title={translate("Or double-click the model")} onClick={() => view.current?.fly("home")}>
            {translate("Reset camera")}
          </button>
          {VIEW_LABELS.map(([v, label]) => (
            <button key={v} type="button" className="btn small" onClick={() => view.current?.fly(v)}>{translate(label)}</button>
          ))}
          <label className="small">
            <input type="checkbox" checked={wireframe} onChange={(e) => setWireframe(e.target.checked)} /> {translate("Wireframe")}
          </label>
          {showScale ? (
            <label className="small" title={translate("A Roblox character (5 studs tall), to judge the model's size in the game")}>
              <input type="checkbox" checked={figure} onChange={(e) => setFigure(e.target.checked)} /> {translate("Roblox size")}
            </label>
          ) : null}
          <span className="muted small">{translate("drag to orbit · scroll to zoom · right-drag to pan")}</span>
        </div>
      ) : null}
      {animations.length && !error ? (
        <div className="muted small">{translate("Animation: {name} (playing)", { name: animations[0] })}</div>
      ) : null}
    </div>
  );
}
