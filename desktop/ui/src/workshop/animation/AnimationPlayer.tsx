// A baked animation played on a figure of rounded boxes: the R15 parts as the
// baking placed them, with onion skin, trails of the hands, feet and head, a
// left and right colouring, the previous version as a ghost, a timeline and
// frame steps. It draws only when something changed and gives every GPU
// resource back when it closes. Loaded on demand (three.js is large).
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import * as THREE from "three";
import { RoundedBoxGeometry } from "three/examples/jsm/geometries/RoundedBoxGeometry.js";
import { translate } from "../../i18n";
import { decimal } from "../../lib/format";
import { createStage, followHostSize } from "../../threed/stage";
import {
  frameLength, frameNumber, ghostTime, poseAt, readBaked, stepFrames, tick, togglePlay, type Baked, type Clock,
} from "./clock";

export interface PreviewPart {
  name: string;
  size: number[];
  color: number[];
  side: string;
}

export interface AnimationPlayerProps {
  rig: unknown;
  baked: unknown;
  previous?: unknown;
}

const FLIGHT_MS = 450;
type View = "q" | "front" | "side" | "top";
const VIEWS: Record<View, [number, number, number]> = {
  q: [0.95, 0.55, -1.25],
  front: [0, 0.12, -1],
  side: [1, 0.12, 0],
  top: [0.001, 1, -0.15],
};
const VIEW_LABELS: [View, string][] = [["q", "3/4"], ["front", "Front"], ["side", "Side"], ["top", "Top"]];
const SPEEDS = [0.1, 0.25, 0.5, 1, 2];
const SIDE_COLOURS: Record<string, number> = { left: 0x2f6df0, right: 0xf28a2e };
const TRAILS: [string, number][] = [
  ["LeftHand", 0x5b8fff], ["RightHand", 0xffa04d], ["LeftFoot", 0x3b6fd6], ["RightFoot", 0xd9782b], ["Head", 0xf2d24b],
];

export function readRig(v: unknown): PreviewPart[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((p) =>
    p && typeof p === "object" && typeof p.name === "string" && Array.isArray(p.size) && p.size.length === 3
      ? [{ name: p.name, size: p.size, color: Array.isArray(p.color) ? p.color : [200, 200, 200], side: String(p.side ?? "") }]
      : [],
  );
}

const rgb = (c: number[]) => new THREE.Color().setRGB(c[0] / 255, c[1] / 255, c[2] / 255, THREE.SRGBColorSpace);

interface Figure {
  group: THREE.Group;
  meshes: THREE.Mesh[];
  materials: THREE.MeshStandardMaterial[];
}

function makeFigure(rig: PreviewPart[], ghost: { colour: number; opacity: number } | null): Figure {
  const group = new THREE.Group();
  const meshes: THREE.Mesh[] = [];
  const materials: THREE.MeshStandardMaterial[] = [];
  for (const part of rig) {
    const [x, y, z] = part.size;
    const radius = Math.min(x, y, z) * (part.name === "Head" ? 0.3 : 0.14);
    const material = new THREE.MeshStandardMaterial({
      color: ghost ? new THREE.Color(ghost.colour) : rgb(part.color),
      roughness: 0.55,
      metalness: 0.02,
      transparent: !!ghost,
      opacity: ghost ? ghost.opacity : 1,
      depthWrite: !ghost,
    });
    const mesh = new THREE.Mesh(new RoundedBoxGeometry(x, y, z, 3, radius), material);
    mesh.castShadow = !ghost;
    mesh.receiveShadow = !ghost;
    if (part.name === "Head" && !ghost) {
      const dark = new THREE.MeshStandardMaterial({ color: 0x1b1d22, roughness: 0.6 });
      const front = -z / 2 - 0.005 - 0.01;
      for (const ex of [-0.2, 0.2]) {
        const eye = new THREE.Mesh(new THREE.BoxGeometry(0.13, 0.2, 0.02), dark);
        eye.position.set(ex, 0.1, front);
        mesh.add(eye);
      }
      const mouth = new THREE.Mesh(new THREE.BoxGeometry(0.42, 0.06, 0.02), dark);
      mouth.position.set(0, -0.2, front);
      mesh.add(mouth);
    }
    group.add(mesh);
    meshes.push(mesh);
    materials.push(material);
  }
  return { group, meshes, materials };
}

function pose(figure: Figure, baked: Baked, t: number) {
  const poses = poseAt(baked, t, figure.meshes.length);
  poses.forEach((p, i) => {
    if (!p) return;
    figure.meshes[i].position.set(...p.position);
    figure.meshes[i].quaternion.set(...p.quaternion);
  });
}

interface Options {
  onion: boolean;
  trails: boolean;
  sides: boolean;
  previous: boolean;
}

interface Scene3d {
  show(t: number, options: Options): void;
  fly(view: View): void;
  dispose(): void;
}

function buildScene(host: HTMLDivElement, rig: PreviewPart[], baked: Baked, previous: Baked | null): Scene3d {
  const stage = createStage(host, { exposure: 0.95, environment: 0.5 });
  const { renderer, scene, camera, controls } = stage;

  // The bounds of every placement, the ground always inside.
  const bounds = new THREE.Box3();
  for (const f of baked.frames) for (const w of f.world ?? []) if (Array.isArray(w)) bounds.expandByPoint(new THREE.Vector3(w[0], w[1], w[2]));
  if (bounds.isEmpty()) bounds.set(new THREE.Vector3(-1, 0, -1), new THREE.Vector3(1, 5, 1));
  bounds.expandByScalar(1);
  bounds.min.y = Math.min(bounds.min.y, 0);
  const c = bounds.getCenter(new THREE.Vector3());
  const size = bounds.getSize(new THREE.Vector3());
  const s = Math.max(size.x, size.y, size.z, 5);

  const key = new THREE.DirectionalLight(0xffffff, 1.5);
  key.position.set(c.x + 0.8 * s, 2.2 * s, c.z - 1.2 * s);
  key.target.position.copy(c);
  key.castShadow = true;
  key.shadow.mapSize.set(2048, 2048);
  key.shadow.bias = -0.0004;
  key.shadow.normalBias = 0.02;
  Object.assign(key.shadow.camera, { left: -s, right: s, top: s, bottom: -s, near: 0.01, far: 8 * s });
  const fill = new THREE.DirectionalLight(0x9db8ff, 0.5);
  fill.position.set(c.x - s, s, c.z + 1.5 * s);
  scene.add(key, key.target, fill, new THREE.HemisphereLight(0xffffff, 0x2a3346, 0.35));
  const disc = new THREE.Mesh(new THREE.CircleGeometry(2.5 * s, 64), new THREE.ShadowMaterial({ opacity: 0.4 }));
  disc.rotation.x = -Math.PI / 2;
  disc.position.set(c.x, 0, c.z);
  disc.receiveShadow = true;
  scene.add(disc);
  const cells = Math.ceil(3 * s);
  const grid = new THREE.GridHelper(cells, cells, 0x3d465c, 0x262c3a);
  (grid.material as THREE.Material).transparent = true;
  (grid.material as THREE.Material).opacity = 0.55;
  grid.position.set(Math.round(c.x), 0.002, Math.round(c.z));
  scene.add(grid);

  const main = makeFigure(rig, null);
  scene.add(main.group);
  const own = main.materials.map((m) => m.color.clone());
  const onion = [-6, -3, 3, 6].map((k) => {
    const g = makeFigure(rig, { colour: k < 0 ? 0x5b8fff : 0x52d39a, opacity: Math.abs(k) === 3 ? 0.18 : 0.1 });
    scene.add(g.group);
    return { k, g };
  });
  const ghost = previous ? makeFigure(rig, { colour: 0xc7a6ff, opacity: 0.22 }) : null;
  if (ghost) scene.add(ghost.group);
  const trails = new THREE.Group();
  for (const [name, colour] of TRAILS) {
    const i = rig.findIndex((p) => p.name === name);
    if (i < 0) continue;
    const points = baked.frames.flatMap((f) => {
      const w = f.world?.[i];
      return Array.isArray(w) ? [new THREE.Vector3(w[0], w[1], w[2])] : [];
    });
    trails.add(new THREE.Line(new THREE.BufferGeometry().setFromPoints(points),
      new THREE.LineBasicMaterial({ color: colour, transparent: true, opacity: 0.9 })));
  }
  scene.add(trails);

  Object.assign(camera, { fov: 38, near: 0.05, far: 2000 });
  camera.updateProjectionMatrix();
  controls.minDistance = 0.2 * s;
  controls.maxDistance = 12 * s;
  const placeFor = (view: View) => {
    const vfov = THREE.MathUtils.degToRad(camera.fov);
    const hfov = 2 * Math.atan(Math.tan(vfov / 2) * camera.aspect);
    const distance = (s / 2 / Math.sin(Math.min(vfov, hfov) / 2)) * 1.1;
    return new THREE.Vector3(...VIEWS[view]).normalize().multiplyScalar(distance).add(c);
  };

  let frame = 0;
  let flight: { from: THREE.Vector3; to: THREE.Vector3; fromTarget: THREE.Vector3; start: number } | null = null;
  const draw = () => {
    frame = 0;
    let again = false;
    if (flight) {
      const p = Math.min((performance.now() - flight.start) / FLIGHT_MS, 1);
      const e = 1 - (1 - p) ** 3;
      camera.position.lerpVectors(flight.from, flight.to, e);
      controls.target.lerpVectors(flight.fromTarget, c, e);
      if (p >= 1) flight = null;
      again = true;
    }
    if (controls.update()) again = true;
    renderer.render(scene, camera);
    if (again) request();
  };
  const request = () => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  controls.addEventListener("change", request);
  const stopFollowing = followHostSize(host, stage, request);
  camera.position.copy(placeFor("q"));
  controls.target.copy(c);
  const fly = (view: View) => {
    flight = { from: camera.position.clone(), to: placeFor(view), fromTarget: controls.target.clone(), start: performance.now() };
    request();
  };
  const onDouble = () => fly("q");
  renderer.domElement.addEventListener("dblclick", onDouble);

  return {
    show(t, o) {
      pose(main, baked, t);
      main.materials.forEach((m, i) => {
        const part = rig[i];
        if (!o.sides) m.color.copy(own[i]);
        else m.color.setHex(SIDE_COLOURS[part.side] ?? (part.name === "Head" ? 0xf2d24b : 0x8c97a8));
      });
      for (const { k, g } of onion) {
        g.group.visible = o.onion;
        if (o.onion) pose(g, baked, ghostTime(baked, t, k));
      }
      if (ghost && previous) {
        ghost.group.visible = o.previous;
        pose(ghost, previous, Math.min(t, previous.duration));
      }
      trails.visible = o.trails;
      request();
    },
    fly,
    dispose() {
      if (frame) cancelAnimationFrame(frame);
      stopFollowing();
      renderer.domElement.removeEventListener("dblclick", onDouble);
      stage.dispose();
    },
  };
}

export default function AnimationPlayer({ rig: rigValue, baked: bakedValue, previous: previousValue }: AnimationPlayerProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<Scene3d | null>(null);
  const rig = useMemo(() => readRig(rigValue), [rigValue]);
  const baked = useMemo(() => readBaked(bakedValue), [bakedValue]);
  const previous = useMemo(() => (previousValue ? readBaked(previousValue) : null), [previousValue]);
  const [clock, setClock] = useState<Clock>({ t: 0, playing: true, held: 0 });
  const [speed, setSpeed] = useState(1);
  const [loop, setLoop] = useState(true);
  const [options, setOptions] = useState<Options>({ onion: false, trails: false, sides: false, previous: true });
  const [startError, setStartError] = useState<string | null>(null);
  const settings = useRef({ speed, loop });
  settings.current = { speed, loop };

  useEffect(() => {
    if (!host.current) return;
    try {
      view.current = buildScene(host.current, rig, baked, previous);
    } catch (e) {
      setStartError(String(e instanceof Error ? e.message : e));
    }
    return () => {
      view.current?.dispose();
      view.current = null;
    };
  }, [rig, baked, previous]);

  // The clock runs only while playing.
  useEffect(() => {
    if (!clock.playing) return;
    let last = performance.now();
    let id = requestAnimationFrame(function step(now) {
      const elapsed = (now - last) / 1000;
      last = now;
      setClock((c) => tick(c, elapsed, settings.current.speed, baked, settings.current.loop));
      id = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(id);
  }, [clock.playing, baked]);

  useEffect(() => view.current?.show(clock.t, options), [clock.t, options, rig, baked, previous]);

  const goTo = useCallback((t: number) => setClock({ t, playing: false, held: 0 }), []);
  const step = useCallback((k: number) => setClock((c) => ({ t: stepFrames(baked, c.t, k), playing: false, held: 0 })), [baked]);
  const play = useCallback(() => setClock((c) => togglePlay(c, baked)), [baked]);
  const onKey = (e: KeyboardEvent) => {
    if ((e.target as HTMLElement).tagName === "TEXTAREA") return;
    if (e.key === " ") play();
    else if (e.key === "ArrowLeft") step(e.shiftKey ? -5 : -1);
    else if (e.key === "ArrowRight") step(e.shiftKey ? 5 : 1);
    else if (e.key === "Home") goTo(0);
    else return;
    e.preventDefault();
  };
  const toggle = (k: keyof Options) => setOptions((o) => ({ ...o, [k]: !o[k] }));
  const d = baked.duration;
  const len = frameLength(baked);

  if (startError) return <div className="error small">{translate("The 3D preview could not start: {error}", { error: startError })}</div>;
  return (
    <div className="animation-player" tabIndex={0} onKeyDown={onKey} data-testid="animation-player">
      <div className="model-canvas" ref={host} />
      <div className="row gap-sm model-viewer-tools">
        <div className="row gap-sm" role="group" aria-label={translate("Camera")}>
          {VIEW_LABELS.map(([v, label]) => (
            <button key={v} type="button" className="btn small" onClick={() => view.current?.fly(v)}>{translate(label)}</button>
          ))}
        </div>
        <label className="row gap-sm small" title={translate("Ghosts of the frames just before (blue) and after (green)")}>
          <input type="checkbox" checked={options.onion} onChange={() => toggle("onion")} />{translate("Onion skin")}
        </label>
        <label className="row gap-sm small" title={translate("The paths of the hands, feet and head")}>
          <input type="checkbox" checked={options.trails} onChange={() => toggle("trails")} />{translate("Trails")}
        </label>
        <label className="row gap-sm small" title={translate("Left limbs blue, right limbs orange")}>
          <input type="checkbox" checked={options.sides} onChange={() => toggle("sides")} />{translate("Left / right")}
        </label>
        {previous ? (
          <label className="row gap-sm small" title={translate("The previous version, as a purple ghost")}>
            <input type="checkbox" checked={options.previous} onChange={() => toggle("previous")} />{translate("Previous version")}
          </label>
        ) : null}
      </div>
      <div className="timeline">
        <input type="range" min={0} max={d} step={len / 4 || 0.01} value={clock.t} aria-label={translate("Time")}
          onChange={(e) => goTo(Number(e.target.value))} />
        <div className="key-marks">
          {baked.keyTimes.map((k, i) => (
            <button key={i} type="button" className="key-mark" style={{ left: `${d > 0 ? (k / d) * 100 : 0}%` }}
              title={translate("Key at {time} s", { time: decimal(k, 2) })} onClick={() => goTo(k)} />
          ))}
        </div>
      </div>
      <div className="row gap-sm model-viewer-tools">
        <button type="button" className="btn small" title={translate("Previous frame (←)")} onClick={() => step(-1)}>⏮</button>
        <button type="button" className="btn small" title={translate("Play / pause (Space)")} onClick={play}>{clock.playing ? "❚❚" : "▶"}</button>
        <button type="button" className="btn small" title={translate("Next frame (→)")} onClick={() => step(1)}>⏭</button>
        <span className="small mono" data-testid="animation-clock">
          {`${decimal(clock.t, 2)} s / ${decimal(d, 2)} s · `}
          {translate("frame {n}/{count}", { n: frameNumber(baked, clock.t), count: baked.frames.length })}
        </span>
        <select value={speed} aria-label={translate("Speed")} onChange={(e) => setSpeed(Number(e.target.value))}>
          {SPEEDS.map((v) => <option key={v} value={v}>{`${v}×`}</option>)}
        </select>
        <label className="row gap-sm small">
          <input type="checkbox" checked={loop} onChange={() => setLoop((l) => !l)} />{translate("Loop")}
        </label>
      </div>
      <div className="muted small">
        {translate(baked.looped ? "Loops in the game" : "Plays once in the game")}
        {" · "}
        {translate("priority {priority}", { priority: baked.priority })}
      </div>
    </div>
  );
}
