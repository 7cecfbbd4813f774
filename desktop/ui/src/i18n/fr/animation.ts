// The animation workshop: the proposal dialog, its player, and the checks'
// messages of the report panel (translated by their English template).
export const animation: Record<string, string> = {
  "New animation": "Nouvelle animation",
  "New animation: {name}": "Nouvelle animation : {name}",
  "Animation declined": "Animation refusée",
  "e.g. jump higher, slower landing, arms more open at the top": "ex. sauter plus haut, atterrir plus doucement, bras plus ouverts en haut",
  "Adding it to Roblox Studio…": "Ajout dans Roblox Studio…",
  "Checked by Quorvane": "Vérifié par Quorvane",
  "{duration} s · {keys} keys": "{duration} s · {keys} clés",
  "No problem found: feet on the ground, joints bending the right way, nothing through the body.":
    "Aucun problème trouvé : pieds au sol, articulations pliées dans le bon sens, rien à travers le corps.",
  "Worth a look": "À regarder",
  "The motion": "Le mouvement",
  "Could be better": "Pourrait être mieux",
  "Space: play / pause · ← →: frame by frame · double-click: back to the start view":
    "Espace : lecture / pause · ← → : image par image · double-clic : retour à la vue de départ",
  "The 3D preview could not start: {error}": "L'aperçu 3D n'a pas pu démarrer : {error}",
  "Camera": "Caméra",
  "Onion skin": "Pelure d'oignon",
  "Ghosts of the frames just before (blue) and after (green)": "Fantômes des images juste avant (bleu) et après (vert)",
  "Trails": "Traînées",
  "The paths of the hands, feet and head": "Les trajets des mains, des pieds et de la tête",
  "Left / right": "Gauche / droite",
  "Left limbs blue, right limbs orange": "Membres gauches en bleu, membres droits en orange",
  "Previous version": "Version précédente",
  "The previous version, as a purple ghost": "La version précédente, en fantôme violet",
  "Time": "Temps",
  "Key at {time} s": "Clé à {time} s",
  "Previous frame (←)": "Image précédente (←)",
  "Play / pause (Space)": "Lecture / pause (Espace)",
  "Next frame (→)": "Image suivante (→)",
  "frame {n}/{count}": "image {n}/{count}",
  "Speed": "Vitesse",
  "Loop": "Boucle",
  "Loops in the game": "Tourne en boucle dans le jeu",
  "Plays once in the game": "Joue une fois dans le jeu",
  "priority {priority}": "priorité {priority}",
  "{joint} has two {channel} keys at the same time: the first was kept.":
    "{joint} a deux clés {channel} au même instant : la première a été gardée.",
  "{joint} {channel} at the end differs from the start: in a loop the end is the start, so the start pose was used.":
    "{joint} {channel} à la fin diffère du début : dans une boucle la fin est le début, la pose de départ a donc été prise.",
  "{joint} is moved (pos), not only turned: real bodies only turn at the joints; keep pos for Root.":
    "{joint} est déplacé (pos), pas seulement tourné : un vrai corps ne fait que tourner aux articulations ; garde pos pour Root.",
  "{part} goes {depth} studs into the ground at {time} ({frames} frame(s) below ground): raise Root pos y there, or bend the legs less.":
    "{part} entre de {depth} studs dans le sol à {time} ({frames} image(s) sous le sol) : monte Root pos y à cet endroit, ou plie moins les jambes.",
  "The character never touches the ground (its lowest point is {height} studs up): lower Root pos y, unless it is meant to float or fly.":
    "Le personnage ne touche jamais le sol (son point le plus bas est à {height} studs) : baisse Root pos y, sauf s'il doit flotter ou voler.",
  "It starts in the air ({height} studs up): a one-shot animation should start standing on the ground.":
    "Il commence en l'air (à {height} studs) : une animation jouée une fois devrait commencer debout au sol.",
  "The hips rise {height} studs at their highest, at {time}.": "Les hanches montent de {height} studs au plus haut, à {time}.",
  "The hips drop {height} studs at their lowest (crouch), at {time}.":
    "Les hanches descendent de {height} studs au plus bas (accroupi), à {time}.",
  "The body ends {distance} studs from where it started.": "Le corps finit à {distance} studs de son point de départ.",
  "A looping animation should end where it started: the character jumps back at each loop.":
    "Une animation en boucle devrait finir là où elle a commencé : le personnage saute en arrière à chaque boucle.",
  "The body turns {angle}° about X (flip: + backwards, - forwards), from {from}° to {to}°.":
    "Le corps tourne de {angle}° autour de X (salto : + en arrière, - en avant), de {from}° à {to}°.",
  "The body turns {angle}° about Y (spin: + to its left), from {from}° to {to}°.":
    "Le corps tourne de {angle}° autour de Y (pirouette : + vers sa gauche), de {from}° à {to}°.",
  "The body turns {angle}° about Z (cartwheel: + to its left), from {from}° to {to}°.":
    "Le corps tourne de {angle}° autour de Z (roue : + vers sa gauche), de {from}° à {to}°.",
  "{joint} {axis} = {angle}° at {time}: a body only goes from {lo}° to {hi}° there.":
    "{joint} {axis} = {angle}° à {time} : un corps ne va que de {lo}° à {hi}° à cet endroit.",
  "{limb} goes through the torso from {from} to {to}: move it out in front or to the side.":
    "{limb} traverse le torse de {from} à {to} : sors-le devant ou sur le côté.",
  "{foot} goes through {leg} at {time}: the legs cross.": "{foot} traverse {leg} à {time} : les jambes se croisent.",
  "{joint} turns {speed}°/s at {time}: it snaps rather than moves; give it a few more frames or ease it.":
    "{joint} tourne à {speed}°/s à {time} : il claque au lieu de bouger ; donne-lui quelques images de plus ou adoucis-le.",
  "Only a few joints move: a lively animation moves the whole body a little (chest, head, the other arm).":
    "Peu d'articulations bougent : une animation vivante fait un peu bouger tout le corps (torse, tête, l'autre bras).",
  "The head never moves: let it lead or follow the motion (Neck), a few degrees are enough.":
    "La tête ne bouge jamais : laisse-la mener ou suivre le mouvement (Neck), quelques degrés suffisent.",
  "The chest never moves: a little Waist turn or bend makes the body feel connected.":
    "Le torse ne bouge jamais : un peu de rotation ou de flexion de Waist rend le corps plus uni.",
  "The wrists stay stiff: let the hands trail the arms by a few frames (overlapping action).":
    "Les poignets restent raides : laisse les mains suivre les bras avec quelques images de retard (chevauchement).",
  "Every joint goes straight from one pose to another: add an anticipation before the main move and a settle after it.":
    "Chaque articulation va tout droit d'une pose à l'autre : ajoute une anticipation avant le mouvement principal et une stabilisation après.",
};
